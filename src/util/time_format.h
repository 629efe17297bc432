// The time texts of the protocol: reading the RFC 3339 times of XML documents and the HTTP dates
// of answer headers, and writing the request times that signing puts into headers.
//
// RFC 3339 times keep nanoseconds, so they are sys_time<nanoseconds>, which spans the years 1677
// to 2262; a time outside that span is refused rather than wrapped. HTTP dates carry whole seconds
// and are sys_seconds, which spans every four-digit year.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace s3timer::util {

using NanoTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2006-01-02T15:04:05Z", with optional fractional seconds after a dot (digits beyond the ninth
// are dropped) and "Z" or a "+hh:mm"/"-hh:mm" offset.
Result<NanoTime> ParseRfc3339(std::string_view text);
// ParseRfc3339's reading of every form, without the shortcut it takes for the common one: the
// shortcut is held equal to it, by its tests and fuzz target.
Result<NanoTime> ParseRfc3339General(std::string_view text);

// The months' names as HTTP dates and cookie dates write them, January first.
inline constexpr std::array<std::string_view, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The three HTTP-date forms the client accepts, tried in this order and read as UTC.
inline constexpr std::string_view kHttpDateLayouts =
    "Mon, 2 Jan 2006 15:04:05 GMT; Mon, _2 Jan 2006 15:04:05 GMT; Mon, 02 Jan 06 15:04:05 GMT";

// Weekday and month names match without regard to case; the weekday is not checked against the
// date. A space in a form matches one or more spaces. On failure the text is
// "unable to parse <text> in any of the input formats: " followed by kHttpDateLayouts.
Result<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

// "20130524T000000Z": the time in UTC in the basic form of ISO 8601, as X-Amz-Date carries it.
// Fractions of a second are dropped, not rounded.
std::string FormatIso8601Basic(std::chrono::system_clock::time_point t);
// "Tue, 27 Mar 2007 19:36:42 GMT": the time in UTC as an HTTP date (the first of the forms
// above, with a two-digit day), fractions dropped.
std::string FormatHttpDate(std::chrono::system_clock::time_point t);

}  // namespace s3timer::util
