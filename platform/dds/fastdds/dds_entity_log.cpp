// Logging of the DDS entities: errors and the exceptions that the entry points
// catch, under the entities' log category.
#include "dds_entity_log.h"

#include <exception>

#include "dds_entities.h"
#include "dds_log.h"

namespace kiv::dds {

// The logger writes the context and a colon before the message: the space
// keeps the two apart.
void log_error(const char* context, const char* message) {
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_ENTITIES, context, " %s\n", message);
}

void log_exception(const char* context) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    log_error(context, e.what());
  } catch (...) {
    log_error(context, "unknown exception");
  }
}

}  // namespace kiv::dds
