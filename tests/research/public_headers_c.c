/* The research headers as a C program sees them. */
#include <string.h>

#include "kavri/kavri_orv.h"
#include "kavri/kavri_orv_eye_image.h"
#include "kavri/kavri_orv_diagnostics.h"
#include "kavri/kavri_orv_firmware.h"
#include "kavri/kavri_orv_threads.h"
#include "kavri/kavri_research_firmware.h"
#include "kavri/kavri_research_calibration.h"
#include "kavri/kavri_research_settings.h"
#include "research/firmware_upgrade_library.h"
#include "kavri/kavri_research.h"

static void count(void* runs) { ++*(int*)runs; }

/* Runs one waited task and reads a status name; 0 when both work. */
int kavri_test_research_c_round_trip(void) {
  int runs = 0;
  kavri_tasks_context_t* queue = kavri_tasks_context_create();
  kavri_tasks_task_t* task = kavri_tasks_task_add(queue, count, &runs);
  if (!task) return 1;
  kavri_tasks_task_wait(task);
  kavri_tasks_task_release(queue, task);
  kavri_tasks_context_destroy(queue);
  if (runs != 1) return 2;
  if (sizeof(KavriOrvNotification) != 528 || sizeof(KavriOrvFirmwareCompatibility) != 1032) return 3;
  /* The head-mounted record as the application's C code lays it out. */
  if (sizeof(KavriResearchHMDGazeData) != 120 || sizeof(KavriResearchGazeData) != sizeof(KavriOrvGazeData)) return 5;
  if (sizeof(KavriOrvCalibrationPoint) != 32) return 6;
  if (sizeof(KavriOrvDiagnosticsPackage) != 40 || sizeof(diagar_file_t) != 32) return 7;
  return strcmp(convert_status_to_string(KAVRI_ORV_STATUS_VE_CONNECTION_FAILED),
                "KAVRI_ORV_STATUS_VE_CONNECTION_FAILED") == 0 ? 0 : 4;
}
