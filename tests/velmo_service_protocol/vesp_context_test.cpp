// The codec context: creation in caller storage, the frame around each
// buffer, growth of the output buffer, every allocation through the caller's
// record, and what running out of memory leaves behind.
#include <cstring>
#include <string>
#include <vector>

#include "protocols/velmo_service_protocol/src/vesp_context.h"
#include "tests/velmo_service_protocol/vesp_fixture.h"

namespace {

using kavri_test::CountingAllocator;
using kavri_test::FbTable;
using kavri_test::FrameSink;
using kavri_test::LogRecorder;
using kavri_test::payload_of;

// A refusal must have no side effects. The pointer and the counter are checked after the last
// create call, so they cover all the rows and the silent call at once.
TEST(VespContextCreate, RefusesBadArgumentsAndLogsThem) {
  LogRecorder log;
  CountingAllocator counter;
  alignas(8) uint8_t storage[vesp_context_storage_size];
  vesp_context_t* context = nullptr;
  const vesp_alloc_t record{&counter, &CountingAllocator::allocate, &CountingAllocator::release};
  const vesp_alloc_t only_allocate{&counter, &CountingAllocator::allocate, nullptr};
  const vesp_alloc_t only_release{&counter, nullptr, &CountingAllocator::release};
  // Each row spoils one argument and keeps the others valid, so the refusal can only come from
  // that one. The size is one byte short of the minimum, and the last two records lack one of
  // their two functions.
  const struct {
    vesp_context_t** out;
    void* storage;
    size_t size;
    const vesp_alloc_t* record;
  } refused[] = {{nullptr, storage, sizeof storage, &record},
                 {&context, nullptr, sizeof storage, &record},
                 {&context, storage, vesp_context_storage_size - 1, &record},
                 {&context, storage, sizeof storage, &only_allocate},
                 {&context, storage, sizeof storage, &only_release}};
  for (const auto& c : refused) {
    log.clear();
    EXPECT_EQ(vesp_context_create(c.out, c.storage, c.size, c.record, log.setup()), VESP_ERROR_INVALID_PARAMETER);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "VESP_ERROR_INVALID_PARAMETER (00000002)");
    EXPECT_EQ(entries[0].tags, (std::vector<std::string>{"VESP"}));
    EXPECT_EQ(entries[0].meta("Function"), "vesp_context_create");
  }
  // Without a log function: refused, and nothing to log through.
  logging_setup silent{};
  EXPECT_EQ(vesp_context_create(&context, storage, sizeof storage, &record, silent), VESP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(vesp_context_destroy(nullptr), VESP_ERROR_INVALID_PARAMETER);
}

TEST(VespContextCreate, FitsExactlyTheStatedStorageAtAnyAlignment) {
  LogRecorder log;
  CountingAllocator counter;
  const vesp_alloc_t record{&counter, &CountingAllocator::allocate, &CountingAllocator::release};
  alignas(8) uint8_t storage[vesp_context_storage_size + 8];
  // Shifts 0 to 7 cover every remainder of the address modulo 8, and the eight spare bytes keep
  // the shifted window inside the array. The array is aligned to 8, so shift 0 is the aligned case
  // and shift 1 lies furthest below the next multiple of 8.
  for (size_t shift = 0; shift < 8; ++shift) {
    vesp_context_t* context = nullptr;
    ASSERT_EQ(vesp_context_create(&context, storage + shift, vesp_context_storage_size, &record, log.setup()),
              VESP_ERROR_NO_ERROR);
    // The context may begin after the address passed in, but it must still end within the window
    // that was offered. With shift 3, for instance, it must lie between storage + 3 and storage +
    // 3 + vesp_context_storage_size.
    const auto* at = reinterpret_cast<uint8_t*>(context);
    EXPECT_GE(at, storage + shift);
    EXPECT_LE(at + sizeof(vesp_context_t), storage + shift + vesp_context_storage_size);
    EXPECT_EQ(vesp_context_destroy(context), VESP_ERROR_NO_ERROR);
  }
  EXPECT_EQ(counter.live(), 0u);
  EXPECT_EQ(log.size(), 0u);
}

// A null record is valid, unlike a record with a missing function. One message is built so that
// the builder takes memory this way too.
TEST(VespContextCreate, WorksOnTheCHeapWithoutARecord) {
  LogRecorder log;
  alignas(8) uint8_t storage[vesp_context_storage_size];
  vesp_context_t* context = nullptr;
  ASSERT_EQ(vesp_context_create(&context, storage, sizeof storage, nullptr, log.setup()), VESP_ERROR_NO_ERROR);
  FrameSink sink;
  EXPECT_EQ(vesp_request_initialize(context, 1, "client", 2, &FrameSink::receive, &sink), VESP_ERROR_NO_ERROR);
  EXPECT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(vesp_context_destroy(context), VESP_ERROR_NO_ERROR);  // ASan reports anything left
}

using VespFrames = kavri_test::VespContext;

TEST_F(VespFrames, HeaderOfATwentyFourBytePayload) {
  // Written by hand: magic "vesp", length 24, 24 XOR magic.
  const std::vector<uint8_t> header = {0x76, 0x65, 0x73, 0x70, 0x18, 0x00, 0x00, 0x00, 0x6e, 0x65, 0x73, 0x70};
  // No message is that small: a root table of two words is (root offset,
  // vtable of two slots, table).
  auto& builder = context_->builder;
  // The sizes add up as 4 bytes of root offset, 8 of vtable (two lengths and two slots of 2 bytes)
  // and 12 of table (its vtable offset and two 4-byte fields), which gives 24. The values 1 and 2
  // differ from the default 0, since the builder leaves out a field equal to its default and the
  // payload would shrink.
  const auto start = builder.StartTable();
  builder.AddElement<uint32_t>(flatbuffers::FieldIndexToOffset(0), 1, 0);
  builder.AddElement<uint32_t>(flatbuffers::FieldIndexToOffset(1), 2, 0);
  builder.Finish(flatbuffers::Offset<void>(builder.EndTable(start)));
  ASSERT_EQ(builder.GetSize(), 24u);
  ASSERT_TRUE(call_data_receiver(context_, &FrameSink::receive, &sink_));
  builder.Clear();
  const std::vector<uint8_t>& frame = sink_.frames.at(0);
  ASSERT_EQ(frame.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 12), header);
  EXPECT_EQ(FbTable::root(payload_of(frame)).u32(1), 2u);
}

// A statistics message whose payload is exactly `payload` bytes long.
vesp_error_t statistics_of_payload(vesp_context_t* context, size_t payload, FrameSink& sink) {
  // Lengthens the key one character at a time until the frame, 12 header bytes included, reaches
  // the wanted size. Payload sizes move in steps of 4, so a size off that grid would be overshot;
  // callers check the size themselves.
  for (size_t key = 0; key <= payload; ++key) {
    sink.frames.clear();
    const std::string text(key, 'k');
    const vesp_error_t result = vesp_request_send_statistics(context, 1, text.c_str(), "", &FrameSink::receive, &sink);
    if (result != VESP_ERROR_NO_ERROR || sink.frames.at(0).size() >= payload + 12) return result;
  }
  return VESP_ERROR_INVALID_DATA;
}

TEST_F(VespFrames, OutputBufferGrowsOnlyPastItsFirstSize) {
  // Finished buffers come in steps of 4: 4,084 bytes fill the first 4,096
  // exactly, the next size up (4,088) needs more.
  ASSERT_EQ(statistics_of_payload(context_, 4084, sink_), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(sink_.frames.at(0).size(), 4096u);
  EXPECT_EQ(context_->output_capacity, 4096u);
  ASSERT_EQ(statistics_of_payload(context_, 4088, sink_), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(sink_.frames.at(0).size(), 4100u);
  EXPECT_EQ(context_->output_capacity, 8192u);
  // Twice the capacity, or the frame when it needs more.
  const std::string key(20000, 'k');
  sink_.frames.clear();
  // Doubling 8,192 gives 16,384, too little for a key of 20,000 characters, so the capacity
  // becomes the exact frame size.
  ASSERT_EQ(vesp_request_send_statistics(context_, 1, key.c_str(), "", &FrameSink::receive, &sink_), 0);
  EXPECT_EQ(context_->output_capacity, sink_.frames.at(0).size());
  EXPECT_EQ(FbTable::root(payload_of(sink_.frames[0])).table(2).string(0), key);
}

// The first round may allocate; the hundred that follow must not, which means the builder and the
// output buffer keep their memory between messages. The counter sees only what goes through the
// record, so the frames copied by the sink do not disturb it.
TEST_F(VespFrames, SteadyTrafficAllocatesNothingOnceWarm) {
  const float v[3] = {0.1f, 0.2f, 0.3f};
  const uint32_t valid[3] = {1, 0, 1};
  auto traffic = [&] {
    EXPECT_EQ(vesp_subscription_headpose(context_, 3, 99, v, v, 1, valid, &FrameSink::receive, &sink_), 0);
    EXPECT_EQ(vesp_request_initialize(context_, 4, "client", 2, &FrameSink::receive, &sink_), 0);
    EXPECT_EQ(vesp_request_send_statistics(context_, 5, "key", "value", &FrameSink::receive, &sink_), 0);
  };
  traffic();
  const size_t warm = counter_.allocations();
  EXPECT_GT(warm, 2u);  // the builder's memory came from the caller's record too
  for (int i = 0; i < 100; ++i) traffic();
  EXPECT_EQ(counter_.allocations(), warm);
  EXPECT_EQ(sink_.frames.size(), 303u);
}

// Every allocation failing in turn, at creation and while building a message
// large enough to grow the builder and the output buffer: nothing leaks, no
// frame is delivered but a whole one, and a failure is reported as 3.
TEST(VespOutOfMemory, EveryFailingAllocationLeavesNoLeakAndNoFrame) {
  // Zero-filled first, so leaving out the last byte keeps each text terminated. Twenty-four such
  // entries make the message big enough for the growth steps counted at the end.
  vesp_device_info_t devices[24] = {};
  for (auto& d : devices) std::memset(d.text_1, 'x', sizeof d.text_1 - 1);
  bool completed = false;
  int failed_sends = 0;
  // Each round starts afresh and lets the failure come one allocation later than the round before.
  // The loop ends with the first round whose send succeeds; 64 only bounds it, and completed tells
  // the two endings apart.
  for (long n = 0; !completed && n < 64; ++n) {
    SCOPED_TRACE(n);
    CountingAllocator counter;
    counter.fail_after(n);
    LogRecorder log;
    const vesp_alloc_t record{&counter, &CountingAllocator::allocate, &CountingAllocator::release};
    alignas(8) uint8_t storage[vesp_context_storage_size];
    vesp_context_t* context = nullptr;
    const vesp_error_t created = vesp_context_create(&context, storage, sizeof storage, &record, log.setup());
    // A failure inside creation is reported as an invalid parameter, not as 3, and must already
    // have returned everything it took. There is no context to destroy, hence the continue.
    if (created != VESP_ERROR_NO_ERROR) {
      EXPECT_EQ(created, VESP_ERROR_INVALID_PARAMETER);
      EXPECT_EQ(counter.live(), 0u);
      EXPECT_EQ(log.size(), 1u);
      continue;
    }
    FrameSink sink;
    const vesp_error_t sent = vesp_response_list_devices(context, 1, 0, devices, 24, &FrameSink::receive, &sink);
    if (sent == VESP_ERROR_NO_ERROR) {
      ASSERT_EQ(sink.frames.size(), 1u);
      EXPECT_EQ(FbTable::root(payload_of(sink.frames[0])).table(2).table_vector(1).size(), 24u);
      completed = true;
    } else {
      EXPECT_EQ(sent, VESP_ERROR_INVALID_DATA);
      ++failed_sends;
      EXPECT_TRUE(sink.frames.empty());
      const auto entries = log.entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].message, "VESP_ERROR_INVALID_DATA (00000003)");
      EXPECT_EQ(entries[0].meta("Function"), "vesp_response_list_devices");
      // The context still works once memory is back.
      counter.fail_after(-1);
      // Reuses the sink that was just seen empty, so a count of 1 shows that the failed message
      // left nothing behind to be sent along.
      EXPECT_EQ(vesp_request_headpose_start(context, 2, &FrameSink::receive, &sink), VESP_ERROR_NO_ERROR);
      EXPECT_EQ(sink.frames.size(), 1u);
    }
    EXPECT_EQ(vesp_context_destroy(context), VESP_ERROR_NO_ERROR);
    EXPECT_EQ(counter.live(), 0u);
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(failed_sends, 3);  // the builder's first buffer, its growth, the output's growth
}

// The hooks take no context argument; they use whichever record was last set on the calling
// thread. With none set they return null instead of falling back to the C heap, and freeing null
// is still accepted.
TEST(VespHeapHooks, AllocateThroughTheThreadsCurrentRecord) {
  CountingAllocator counter;
  const vesp_alloc_t record{&counter, &CountingAllocator::allocate, &CountingAllocator::release};
  ASSERT_EQ(vesp_flatcc_set_custom_alloc_tls(nullptr), 1);
  EXPECT_EQ(vesp_flatcc_malloc_wrapper(8), nullptr);  // no record current
  EXPECT_EQ(vesp_flatcc_calloc_wrapper(2, 8), nullptr);
  vesp_flatcc_free_wrapper(nullptr);

  ASSERT_EQ(vesp_flatcc_set_custom_alloc_tls(&record), 1);
  auto* block = static_cast<uint8_t*>(vesp_flatcc_malloc_wrapper(5));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcde", 5);
  // The old pointer is given up with each realloc. As many bytes as fit in both sizes keep their
  // content: 5 when growing from 5 to 64, then 2 when cut to 2.
  auto* grown = static_cast<uint8_t*>(vesp_flatcc_realloc_wrapper(block, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcde", 5), 0);
  auto* shrunk = static_cast<uint8_t*>(vesp_flatcc_realloc_wrapper(grown, 2));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
  auto* zeroed = static_cast<uint8_t*>(vesp_flatcc_calloc_wrapper(4, 4));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(zeroed, zeroed + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(vesp_flatcc_calloc_wrapper(SIZE_MAX / 2, 4), nullptr);  // count * size overflows
  EXPECT_EQ(vesp_flatcc_malloc_wrapper(SIZE_MAX - 4), nullptr);     // size + header overflows
  // Left are shrunk and zeroed. The two blocks replaced by realloc have been released, and the two
  // refused requests took nothing.
  EXPECT_EQ(counter.live(), 2u);
  vesp_flatcc_free_wrapper(shrunk);
  vesp_flatcc_free_wrapper(zeroed);
  EXPECT_EQ(counter.live(), 0u);
  EXPECT_EQ(counter.allocations(), 4u);  // malloc, two reallocs, calloc
  // The record and the counter are locals of this test, so the thread must not keep them current
  // after it ends.
  vesp_flatcc_set_custom_alloc_tls(nullptr);
}

}  // namespace
