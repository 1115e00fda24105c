/*
 * Builds an engine whose chain runs the request log first, so the log wraps recovery and
 * everything after it.
 */
#include "web/engine.h"
#include "web/logger.h"
#include "web/mode.h"
#include "web/recovery.h"

namespace web {

std::unique_ptr<Engine> NewDefaultEngine() {
  DebugPrint("[WARNING] Creating an engine with the request log and recovery middleware already attached.\n\n");
  auto engine = std::make_unique<Engine>();
  engine->Use(NewRequestLog());
  engine->Use(NewRecovery());
  return engine;
}

}  // namespace web
