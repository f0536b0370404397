#include "platform/process_end.h"

#include <unistd.h>

namespace ost {

void EndProcess(int status) { _exit(status); }

}  // namespace ost
