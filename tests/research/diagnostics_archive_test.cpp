// The diagnostics archive: the hand-written vector of a whole package, the
// scrambler's bytes, and the writer's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "research/crypt_file.h"
#include "research/diag_archive.h"
#include "research/prng_crypt.h"
#include "tests/support/golden.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads the seed from bytes 4 to 7, most significant first, so 12 34 56 78 gives 0x12345678. The
// widening to uint32_t comes before the shifts because a promoted int could overflow when shifted
// by 24. The archive must hold at least 8 bytes.
uint32_t seed_of(const Bytes& archive) {
  return uint32_t{archive[4]} << 24 | uint32_t{archive[5]} << 16 | uint32_t{archive[6]} << 8 | archive[7];
}

struct Package {
  std::vector<diagar_log_file_t> logs;
  std::vector<diagar_image_t> images;
};

// Payloads of 10, 20 and 100 bytes, so the archive takes 8 + 3 * 263 + 130 = 927 bytes. The image
// bytes count up from 0, which makes a shifted or cut copy show in a comparison.
Package golden_package() {
  Bytes image(100);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i);
  return {{{"device.log", bytes_of("0123456789")}, {"camera.log", bytes_of("abcdefghijklmnopqrst")}},
          {{"raw", image}}};
}

TEST(DiagnosticsArchive, TwoLogsAndAnImageGiveTheHandWrittenArchive) {
  const Bytes plain = [] {
    const std::vector<uint8_t> b = golden("diagnostics/archive_two_logs_one_image.plain");
    return Bytes(b.begin(), b.end());
  }();
  const std::vector<uint8_t> scrambler = golden("diagnostics/scrambler_seed_12345678.bytes");
  ASSERT_EQ(plain.size(), 927u);
  ASSERT_EQ(scrambler.size(), 16u);

  // The generator is checked alone first, so a wrong byte stream is told apart from a wrong
  // archive layout in the checks that follow.
  prng_crypt_t generator;
  prng_crypt_init(&generator, 0x12345678);
  for (size_t i = 0; i < scrambler.size(); ++i) EXPECT_EQ(prng_crypt_next_byte(&generator), scrambler[i]) << i;

  const Package package = golden_package();
  ASSERT_EQ(diagar_archive_length(package.logs, package.images), 927u);
  Bytes archive(927);
  ASSERT_EQ(diagar_write_archive(package.logs, package.images, archive.data(), archive.size(), 0x12345678), 0);
  // The first 8 bytes are compared without unscrambling, since scrambling starts only at offset 8
  // and the seed has to stay readable.
  EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 8), Bytes(plain.begin(), plain.begin() + 8));
  for (size_t i = 0; i < scrambler.size(); ++i)
    EXPECT_EQ(archive[8 + i] ^ scrambler[i], plain[8 + i]) << "scrambled byte " << 8 + i;
  // Scrambling is an XOR with the generator's bytes, so applying the same seed a second time
  // restores the plain archive. Starting at any offset other than 8 would misalign the stream.
  prng_crypt_apply(0x12345678, archive.data() + 8, archive.size() - 8);
  EXPECT_EQ(archive, plain);

  // Written again with a drawn seed: the seed is in the header, and
  // unscrambling with it gives the same entries.
  Bytes drawn(927);
  diagar_buffer_t buffer;
  diagar_buffer_init(&buffer, drawn.data(), drawn.size());
  ASSERT_EQ(diagar_create_header(&buffer), 0);
  for (const auto& log : package.logs) {
    diagar_file_t file;
    ASSERT_EQ(diagar_create_file(&buffer, &file), 0);
    diagar_file_write_name(&file, log.name.c_str());
    diagar_file_write_size(&file, static_cast<uint32_t>(log.data.size()));
    diagar_file_write_status(&file, 0);
    ASSERT_EQ(diagar_file_append_data(&file, log.data.data(), log.data.size()), 0);
    EXPECT_EQ(diagar_file_get_bytes_written(&file), log.data.size());
  }
  // The image is written by hand under the name the one-call writer builds from its index and its
  // own name, "images/0.raw". The buffer is exactly 927 bytes, so this last entry must bring the
  // remaining space to 0.
  diagar_file_t file;
  ASSERT_EQ(diagar_create_file(&buffer, &file), 0);
  diagar_file_write_name(&file, "images/0.raw");
  diagar_file_write_size(&file, 100);
  ASSERT_EQ(diagar_file_append_data(&file, package.images[0].data.data(), 100), 0);
  EXPECT_EQ(diagar_buffer_get_size(&buffer), 927u);
  EXPECT_EQ(buffer.remaining, 0u);
  ASSERT_EQ(diagar_finalize(&buffer), 0);
  // Finalizing comes after the last entry, and only then is the body unscrambled with the seed
  // found in the header. The comparison skips the first 8 bytes because the drawn seed differs
  // from the golden one.
  prng_crypt_apply(seed_of(drawn), drawn.data() + 8, drawn.size() - 8);
  EXPECT_EQ(Bytes(drawn.begin() + 8, drawn.end()), Bytes(plain.begin() + 8, plain.end()));
  int kind = 0, version = 0;
  EXPECT_EQ(crypt_file_read_header(drawn.data(), &kind, &version), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(version, 2);
}

TEST(DiagnosticsArchive, NamesKeepAtMost254Characters) {
  const std::string long_name(255, 'n');
  const Package package{{{long_name, bytes_of("x")}}, {{"fifteen-chars-x", bytes_of("y")}}};
  Bytes archive(diagar_archive_length(package.logs, package.images));
  ASSERT_EQ(diagar_write_archive(package.logs, package.images, archive.data(), archive.size(), 7), 0);
  prng_crypt_apply(7, archive.data() + 8, archive.size() - 8);
  const unsigned char* first = archive.data() + 8;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first)), std::string(254, 'n'));
  EXPECT_EQ(first[254], 0);
  EXPECT_EQ(first[258], 1) << "the size follows the name field";
  // The first entry is its 263-byte header plus one data byte, so the second starts 264 bytes
  // later. Its name, 9 characters of "images/0." and 15 of the image name, must arrive uncut.
  const unsigned char* second = first + DIAGAR_ENTRY_HEADER_SIZE + 1;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second)), "images/0.fifteen-chars-x");
}

TEST(DiagnosticsArchive, TheWriterStaysInsideItsBuffer) {
  // An entry needs its 263 header bytes.
  for (const size_t left : {262u, 263u}) {
    Bytes memory(left);
    diagar_buffer_t buffer;
    diagar_buffer_init(&buffer, memory.data(), memory.size());
    diagar_file_t file{};
    EXPECT_EQ(diagar_create_file(&buffer, &file), left == 263 ? 0 : -1) << left;
    // A refused entry must use up no space: with 262 bytes the written size stays 0, with 263 the
    // header fills the buffer exactly.
    EXPECT_EQ(diagar_buffer_get_size(&buffer), left == 263 ? 263u : 0u);
  }

  // Data beyond the space is refused whole; removing the entry gives back
  // its header and data.
  Bytes memory(8 + 263 + 10 + 4, 0xEE);
  diagar_buffer_t buffer;
  // Of the 285 bytes the writer is told of 281. After the 8-byte header and one entry header, 10
  // are left for data.
  diagar_buffer_init(&buffer, memory.data(), memory.size() - 4);  // four guard bytes
  ASSERT_EQ(diagar_create_header(&buffer), 0);
  diagar_file_t file;
  ASSERT_EQ(diagar_create_file(&buffer, &file), 0);
  const Bytes eleven(11, 'a');
  EXPECT_EQ(diagar_file_append_data(&file, eleven.data(), 11), -1);
  EXPECT_EQ(diagar_file_get_bytes_written(&file), 0u);
  EXPECT_EQ(diagar_file_append_data(&file, eleven.data(), 6), 0);
  EXPECT_EQ(buffer.remaining, 4u);
  diagar_remove_last_file(&file);
  // The 4 bytes still free plus the 6 of data and the 263 of the entry header make 273, leaving
  // just the archive header in use.
  EXPECT_EQ(buffer.remaining, 273u);
  EXPECT_EQ(diagar_buffer_get_size(&buffer), 8u);

  // Formatted text is cut to the space left (its terminator inside it), and
  // nothing is written once fewer than 2 bytes remain.
  ASSERT_EQ(diagar_create_file(&buffer, &file), 0);
  ASSERT_EQ(diagar_file_append_fmt(&file, "%s=%d", "n", 1), 0);
  EXPECT_EQ(diagar_file_get_bytes_written(&file), 3u);
  // After "n=1" there are 7 bytes left, so 6 of the 50 characters fit beside the terminator. The
  // call still returns 0, and the terminator is not counted: 9 bytes written, 1 remaining.
  EXPECT_EQ(diagar_file_append_fmt(&file, "%s", std::string(50, 'z').c_str()), 0);
  EXPECT_EQ(diagar_file_get_bytes_written(&file), 9u);
  EXPECT_EQ(buffer.remaining, 1u);
  // The explicit length of 10 takes the terminator into the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data_start), 10), std::string("n=1zzzzzz") + '\0');
  EXPECT_EQ(diagar_file_append_fmt(&file, "z"), -1);
  EXPECT_EQ(Bytes(memory.end() - 4, memory.end()), Bytes(4, 0xEE)) << "nothing written past the buffer";
}

TEST(DiagnosticsArchive, FileHeadersNameTheirKind) {
  // The first three bytes select the kind and the fourth is the version. The fourth case differs
  // from a valid header by one in its third byte, so a partial match must be refused.
  const struct {
    Bytes header;
    int kind;
    int version;
  } cases[] = {
      {{0x0F, 0x21, 0x04, 0x01}, 0, 1},
      {{0x02, 0x9A, 0x1C, 0x07}, 1, 7},
      {{0xF4, 0x87, 0xD3, 0x02}, 2, 2},
      {{0xF4, 0x87, 0xD4, 0x02}, -1, 0},
      {{0x00, 0x00, 0x00, 0x00}, -1, 0},
  };
  for (const auto& c : cases) {
    // Starting the kind at 99 shows that a refused header really sets it to -1 and does not just
    // leave it alone.
    int kind = 99, version = 0;
    EXPECT_EQ(crypt_file_read_header(c.header.data(), &kind, &version), c.kind < 0 ? -1 : 0);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(version, c.version);
    if (c.kind < 0) continue;
    Bytes written(4);
    ASSERT_EQ(crypt_file_write_header(written.data(), c.kind, c.version), 0);
    EXPECT_EQ(written, c.header);
  }
  // Kind 3 has no header, and the refusal must leave the output bytes as they were.
  Bytes written(4, 0xAB);
  EXPECT_EQ(crypt_file_write_header(written.data(), 3, 2), -1);
  EXPECT_EQ(written, Bytes(4, 0xAB));
}

}  // namespace
}  // namespace kavri_test
