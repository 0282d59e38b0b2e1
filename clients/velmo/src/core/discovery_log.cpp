/*
 * Translates discovery's log levels into the API's and hands the text on unchanged.
 */
#include "clients/velmo/src/core/discovery_log.h"

#include "clients/velmo/src/core/internal_logging.h"

void discovery_log(void* context, discovery_log_level_t level, const char* text) {
  kavri_log_level_t kavri_level;
  switch (static_cast<unsigned>(level)) {
    case DISCOVERY_LOG_LEVEL_ERROR:
    case DISCOVERY_LOG_LEVEL_WARNING:
    case DISCOVERY_LOG_LEVEL_INFO:
    case DISCOVERY_LOG_LEVEL_DEBUG:
      kavri_level = KAVRI_LOG_LEVEL_DEBUG;
      break;
    case DISCOVERY_LOG_LEVEL_TRACE:
      kavri_level = KAVRI_LOG_LEVEL_TRACE;
      break;
    // Values outside the enumeration count as errors: 7 lands here, and so does -1, which the
    // unsigned cast turns into a huge number.
    default:
      kavri_level = KAVRI_LOG_LEVEL_ERROR;
      break;
  }
  internal_api_log(static_cast<const kavri_api_t*>(context), kavri_level, text);
}
