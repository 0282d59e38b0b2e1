// The log record through which local discovery of legacy devices reports, and
// the function that routes it into an API context. libkavri_research only.
#pragma once

#include "kavri/kavri.h"

typedef enum discovery_log_level_t {
  DISCOVERY_LOG_LEVEL_ERROR = 0,
  DISCOVERY_LOG_LEVEL_WARNING = 1,
  DISCOVERY_LOG_LEVEL_INFO = 2,
  DISCOVERY_LOG_LEVEL_DEBUG = 3,
  DISCOVERY_LOG_LEVEL_TRACE = 4,
} discovery_log_level_t;

typedef struct discovery_custom_log_t {
  void* log_context;
  void (*log_func)(void* log_context, discovery_log_level_t level, const char* text);
} discovery_custom_log_t;

// The context is the kavri_api_t*. Discovery's chatter, its failures
// included, reaches the application at debug level; trace stays trace.
void discovery_log(void* context, discovery_log_level_t level, const char* text);
