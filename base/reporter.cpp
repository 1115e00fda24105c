#include "base/reporter.h"

namespace base {

boost::asio::thread_pool::executor_type ReporterExecutor() {
  // One thread: reports come out in the order they were handed over, and the work queued
  // behind a slow one waits rather than taking more cores from the loops.
  static boost::asio::thread_pool reporter(1);
  return reporter.get_executor();
}

}  // namespace base
