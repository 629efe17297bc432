// The sentences the report's formats for people set beside their tables, made from the model's
// figures: what the comparison's intervals could see, whether its sides were measured one after
// the other, how a pool's clients are compared, and how the clients' runs lay on the wall clock.
//
// Pure functions of the report; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace s3timer::report {

// What the intervals could see, and at what level they hold.
std::string SpreadNote(const Report& report);

// What the table of what the comparison could see shows; "" where no comparison had several
// runs a side.
std::string SightNote(const Report& report);

// The warning that the sides were measured one after the other, so that a drift of the store or
// the host would read as a change; "" where no comparison warns (comparison.h).
std::string OrderNote(const Report& report);

inline constexpr std::string_view kBetweenNote =
    "Between clients: each client's own p50 and p99, over the clients with calls of the "
    "operation; the pool's first call is the clients' median first call, first max their "
    "largest.";

// kBetweenNote, and when the table names the slowest client.
std::string BetweenNote(const Report& report);

// What the records tell of the fleet: clients missing from it, records of several fleets, the
// clients that failed and why; "" where they tell nothing amiss.
std::string FleetNote(const Report& report);

// How the clients' runs lay on the wall clock, who began or ended apart from the others and
// why, and the warning when they ran side by side for too little of it; "" without the records.
std::string TimingNote(const Report& report);

// "1 run", "3 runs".
std::string RunCount(size_t runs);

}  // namespace s3timer::report
