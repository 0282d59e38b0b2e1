// The service's log formatting, its bridges and small platform helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "tests/ipc_service/pris_log_recorder.h"

namespace {

using namespace pris;
using kavri_test::PrisLogRecorder;

TEST(LogFormat, OneLineFromTagThreadFileLineMessageAndFunction) {
  PrisLogRecorder recorder;
  // The recorder's callback keeps every line logf hands over, so the checks read the finished text
  // rather than the arguments.
  const pris_log_t log = recorder.log();
  logf(&log, PRIS_LOG_LEVEL_WARNING, "GENERAL", "pr_ipc_service", "pris_internal_create", 42, "value %d", 7);
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, PRIS_LOG_LEVEL_WARNING);
  char expected[128];
  // logf runs on this thread, so the id read here is the one in the line. It is printed in hex
  // without a 0x, and 42 is the line number passed in, not a line of this test.
  std::snprintf(expected, sizeof expected, "[GENERAL] [ThreadID=%lx] pr_ipc_service(42): \"value 7\" in function \"pris_internal_create\"",
                pr_ipc_util::get_current_thread_id());
  EXPECT_EQ(lines[0].text, expected);
  // Without a file or a function, or without a callback, nothing.
  logf(&log, PRIS_LOG_LEVEL_ERROR, "GENERAL", nullptr, "f", 1, "x");
  logf(&log, PRIS_LOG_LEVEL_ERROR, "GENERAL", "file", nullptr, 1, "x");
  // All three members are null, so there is a log but no callback to call. The call after it goes
  // one step further and has no log at all.
  const pris_log_t silent{nullptr, nullptr, nullptr};
  logf(&silent, PRIS_LOG_LEVEL_ERROR, "GENERAL", "file", "f", 1, "x");
  logf(nullptr, PRIS_LOG_LEVEL_ERROR, "GENERAL", "file", "f", 1, "x");
  // Still the one line from the first call: none of the four calls above added another.
  EXPECT_EQ(recorder.lines().size(), 1u);
}

// Two limits act one after the other: the message is cut to 511 characters before it goes into the
// line, then the whole line is cut to 1023.
TEST(LogFormat, ALongMessageIsCutAtEachStep) {
  PrisLogRecorder recorder;
  const pris_log_t log = recorder.log();
  const std::string long_text(2000, 'm');
  logf(&log, PRIS_LOG_LEVEL_ERROR, "T", "file", "function", 1, "%s", long_text.c_str());
  const std::string long_function(600, 'f');
  logf(&log, PRIS_LOG_LEVEL_ERROR, "T", "file", long_function.c_str(), 1, "%s", long_text.c_str());
  const auto lines = recorder.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The closing quote and the function name survive a 2000-character message, which shows that the
  // message was cut on its own and not by the end of the line.
  EXPECT_NE(lines[0].text.find("file(1): \"" + std::string(511, 'm') + "\" in function \"function\""),
            std::string::npos);
  // 511 characters of message and 600 of function name make 1111 before any prefix, so here the
  // line itself reaches its limit.
  EXPECT_EQ(lines[1].text.size(), 1023u);
}

TEST(LogBridge, LevelsMapAndLinesCarryTheirTag) {
  struct Case {
    // A plain int, cast at each call, so that the table can hold numbers past the mapped levels: 4
    // still counts as debug, 7 falls back to error.
    int level;
    pris_log_level_t expected;
  } const cases[] = {{0, PRIS_LOG_LEVEL_ERROR}, {1, PRIS_LOG_LEVEL_WARNING}, {2, PRIS_LOG_LEVEL_INFO},
                     {3, PRIS_LOG_LEVEL_DEBUG}, {4, PRIS_LOG_LEVEL_DEBUG},   {7, PRIS_LOG_LEVEL_ERROR}};
  for (const Case& c : cases) {
    // A new recorder for each case keeps the count at two, with the module's line first and the
    // common one second.
    PrisLogRecorder recorder;
    pris_log_t log = recorder.log();
    platmod_log_to_pris_log(static_cast<platmod_log_level_t>(c.level), "module text", &log);
    common_log_to_pris_log(static_cast<logging_level>(c.level), &log, "tag", "common text", logging_tag_list{},
                           nullptr);
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, c.expected) << c.level;
    EXPECT_EQ(lines[1].level, c.expected) << c.level;
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex("\\[PLATMOD\\] \\[ThreadID=[0-9a-f]+\\] module text")));
    // The line carries PRP although the call passed "tag" and an empty tag list, so this bridge
    // sets the tag itself. The thread id is matched by shape only.
    EXPECT_TRUE(std::regex_match(lines[1].text, std::regex("\\[PRP\\] \\[ThreadID=[0-9a-f]+\\] common text")));
  }
  // There is nothing to compare here: the call passes by returning with no log to write to.
  platmod_log_to_pris_log(PLATMOD_LOG_LEVEL_ERROR, "nobody", nullptr);
}

// Collects what a module's receiver is given. The function is static so that it fits a plain
// callback pointer, and the object travels through `user`. `calls` is counted apart from the
// names, since an empty list delivered once must be told from no delivery.
struct ModuleFiles {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  int calls = 0;
  static void receive(const platmod_log_file_list_t* list, void* user) {
    auto* self = static_cast<ModuleFiles*>(user);
    ++self->calls;
    for (uint32_t i = 0; i < list->count; ++i) {
      self->names.push_back(list->files[i].name);
      self->sizes.push_back(list->files[i].size);
    }
  }
};

TEST(LogBridge, TheModuleGetsTheServiceLogFilesInItsOwnShape) {
  // Static, so that the lambda below can reach the array without a capture; with a capture it
  // would not convert to a function pointer.
  static pris_log_file_t files[2];
  std::memset(files[0].name, 'n', sizeof files[0].name);  // 256 characters, no end
  std::strcpy(files[1].name, "second");
  // The two values differ so that the size check below shows which one is passed on: value_2, the
  // 77.
  files[1].value_1 = 0x1000;
  files[1].value_2 = 77;
  pris_log_t log{nullptr,
                 [](const pris_log_t*, pris_log_file_receiver_t receiver, void* context) {
                   const pris_log_file_list_t list{2, files};
                   receiver(&list, context);
                 },
                 nullptr};
  platmod_logging_t logging{platmod_log_to_pris_log, pm_get_pris_log, &log, nullptr, nullptr};
  ModuleFiles received;
  logging.get_log_files(&logging, ModuleFiles::receive, &received);
  EXPECT_EQ(received.calls, 1);
  ASSERT_EQ(received.names.size(), 2u);
  // The last of the 256 characters gave way to the terminator, without which reading the name
  // would run past its field.
  EXPECT_EQ(received.names[0], std::string(255, 'n'));
  EXPECT_EQ(received.names[1], "second");
  EXPECT_EQ(received.sizes[1], 77u);

  // A service without log files: an empty list; without a receiver or service: nothing.
  log.get_log_files = nullptr;
  ModuleFiles none;
  pm_get_pris_log(&logging, ModuleFiles::receive, &none);
  EXPECT_EQ(none.calls, 1);
  EXPECT_TRUE(none.names.empty());
  // With no receiver to call, this only has to return. The call after it has a receiver but no
  // service, and must leave the count at 1.
  pm_get_pris_log(&logging, nullptr, &none);
  logging.user_data = nullptr;
  pm_get_pris_log(&logging, ModuleFiles::receive, &none);
  EXPECT_EQ(none.calls, 1);
}

TEST(Errors, ModuleErrorsTranslateByOneTableAndHaveNames) {
  // Indexed by the module's error number, so the order matters: 5 and 6 translate to no error, and
  // 11, which has no name below, to internal.
  const prp_error_enum_t expected[] = {PRP_ERROR_ENUM_NO_ERROR,
                                       PRP_ERROR_ENUM_INTERNAL,
                                       PRP_ERROR_ENUM_INVALID_PARAMETER,
                                       PRP_ERROR_ENUM_NOT_SUPPORTED,
                                       PRP_ERROR_ENUM_NOT_AVAILABLE,
                                       PRP_ERROR_ENUM_NO_ERROR,
                                       PRP_ERROR_ENUM_NO_ERROR,
                                       PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER,
                                       PRP_ERROR_ENUM_CALIBRATION_INPROGRESS,
                                       PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED,
                                       PRP_ERROR_ENUM_OPERATION_FAILED,
                                       PRP_ERROR_ENUM_INTERNAL};
  for (uint32_t error = 0; error <= 11; ++error)
    EXPECT_EQ(prp_error_from_platmod(static_cast<platmod_error_t>(error)), expected[error]) << error;
  // The largest 32-bit value, which would land far outside a table if the number were used as an
  // index unchecked.
  EXPECT_EQ(prp_error_from_platmod(static_cast<platmod_error_t>(0xffffffffu)), PRP_ERROR_ENUM_INTERNAL);
  EXPECT_STREQ(string_from_platmod_error(PLATMOD_ERROR_INTERNAL), "PLATMOD_ERROR_INTERNAL");
  EXPECT_STREQ(string_from_platmod_error(PLATMOD_ERROR_OPERATION_FAILED), "PLATMOD_ERROR_OPERATION_FAILED");
  EXPECT_STREQ(string_from_platmod_error(static_cast<platmod_error_t>(11)), "Undefined platmod error (0xb).");
  EXPECT_STREQ(string_from_pris_error(PRIS_ERROR_ALLOCATION_FAILED), "PRIS_ERROR_ALLOCATION_FAILED");
  EXPECT_STREQ(string_from_pris_error(static_cast<pris_error_t>(9)), "Undefined pris error (0x9).");
  EXPECT_STREQ(string_from_transport_error(6), "TRANSPORT_ERROR_OPERATION_ABORTED");
  EXPECT_STREQ(string_from_transport_error(7), "Undefined transport error (0x7).");
}

TEST(Uuid, KernelTextWhenItFitsElseTheGeneratedFormCut) {
  // The fixed 4 is the version digit and [89ab] the variant of a random UUID.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  char large[128];
  ASSERT_TRUE(pr_ipc_util::get_uuid(large, sizeof large));
  EXPECT_TRUE(std::regex_match(std::string(large), shape)) << large;
  // 36 bytes or less: never the kernel's, the generated form cut to the buffer.
  char exact[36];
  ASSERT_TRUE(pr_ipc_util::get_uuid(exact, sizeof exact));
  const std::string cut(exact);
  // The full text has 36 characters and needs 37 bytes with its terminator, so a 36-byte buffer
  // loses just the last digit.
  ASSERT_EQ(cut.size(), 35u);
  // Groups of 8, 4 and 4 digits with their dashes put the version digit at 14, the variant at 19
  // and the last group at 24.
  EXPECT_EQ(cut[14], '4');
  EXPECT_NE(std::string("89ab").find(cut[19]), std::string::npos);
  char pid_text[16];
  std::snprintf(pid_text, sizeof pid_text, "%08x", static_cast<unsigned>(getpid()));
  // The last group of the generated form begins with the process id in hex, which shows that this
  // path made the text.
  EXPECT_EQ(cut.substr(24, 8), pid_text);
}

TEST(Platform, ProcessNamesTextsAndPointers) {
  char name[256];
  const size_t length = platform_get_process_name_utf8(static_cast<uint32_t>(getpid()), name, sizeof name);
  // The test program's own file name, so renaming the program breaks this. Its 21 characters are
  // more than the 15 that Linux keeps as a thread's name.
  EXPECT_EQ(std::string(name), "ipc_service_test_full");
  EXPECT_EQ(length, std::string(name).size());
  char cut[4];
  // The length returned is that of the cut text: three characters and a terminator fill the four
  // bytes.
  EXPECT_EQ(platform_get_process_name_utf8(static_cast<uint32_t>(getpid()), cut, sizeof cut), 3u);
  EXPECT_STREQ(cut, "ipc");
  EXPECT_EQ(platform_get_process_name_utf8(static_cast<uint32_t>(getpid()), nullptr, 5), 0u);
  // Above the highest process id Linux hands out, so no such process can exist.
  EXPECT_EQ(platform_get_process_name_utf8(0x7ffffff0u, name, sizeof name), 0u);
  char tiny[3];
  // Unlike the name, a path that does not fit is refused, not cut.
  EXPECT_FALSE(get_process_path(tiny, sizeof tiny, static_cast<uint32_t>(getpid())));

  // Two bytes per unit, low byte first. The zero unit ends the text, so the z behind it must not
  // appear.
  const char units[] = {'a', 0, 'B', 0, static_cast<char>(0xe9), 0, 0, 0, 'z', 0};
  wchar_t wide[8];
  convert_to_wchar(units, wide, 8);
  EXPECT_EQ(std::wstring(wide), L"aB\u00e9");
  // The size counts wide characters and includes the terminator: 3 leaves room for two.
  convert_to_wchar(units, wide, 3);
  EXPECT_EQ(std::wstring(wide), L"aB");
  EXPECT_EQ(platform_string_compare(L"Gaze", L"gAZE", true), 0);
  EXPECT_NE(platform_string_compare(L"Gaze", L"gAZE", false), 0);

  int a = 0, b = 0;
  void* slot = &a;
  // The new value comes before the expected one. The slot holds &a, not the expected &b, so
  // nothing is stored; the second call expects &a and swaps.
  EXPECT_FALSE(atomic_compare_and_swap_pointer(&slot, &b, &b));
  EXPECT_EQ(slot, &a);
  EXPECT_TRUE(atomic_compare_and_swap_pointer(&slot, &b, &a));
  EXPECT_EQ(slot, &b);
}

}  // namespace
