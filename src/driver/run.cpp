#include "driver/run.h"

namespace s3timer::driver {

int Run() { return 0; }

}  // namespace s3timer::driver
