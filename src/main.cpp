/*
 * Hands the whole run to the driver and returns its result as the exit status.
 */
#include "driver/run.h"

int main() { return s3timer::driver::Run(); }
