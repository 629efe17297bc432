// The benchmark run: header, client set-up, the run bucket, the five timed phases, clean-up.
#pragma once

namespace s3timer::driver {

// Runs the whole scenario and returns the exit status of a complete run (0); every failure ends
// the process from inside, through the fatal stop.
int Run();

}  // namespace s3timer::driver
