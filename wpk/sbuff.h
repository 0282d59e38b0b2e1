// A bounded byte buffer over caller memory: big-endian integers, the two
// fixed-point real formats of the packet codec, and raw bytes. Every
// operation returns 0 or -1 and changes nothing when it fails.
#pragma once

#include <cstdint>

struct sbuff_t {
  uint32_t size;       // bytes of caller memory covered
  uint32_t space;      // bytes that can still be written
  uint32_t available;  // bytes written (or given for reading) and not yet read
  uint32_t write_position;
  uint32_t read_position;
  uint8_t* data;  // the caller's memory; never owned
};

int sbuff_init_wr(sbuff_t* buffer, void* data, uint32_t size);
int sbuff_init_rd(sbuff_t* buffer, void* data, uint32_t size);

int sbuff_write_data(sbuff_t* buffer, const void* source, uint32_t n);
// Copies min(n, available) bytes and stores that count; never fails.
int sbuff_read_data(sbuff_t* buffer, void* destination, uint32_t* count, uint32_t n);
// Passes over n bytes being read; fails when fewer are available.
int sbuff_skip(sbuff_t* buffer, uint32_t n);

int sbuff_write_u8(sbuff_t* buffer, uint8_t value);
int sbuff_write_s32(sbuff_t* buffer, int32_t value);
int sbuff_write_u32(sbuff_t* buffer, uint32_t value);
int sbuff_write_s64(sbuff_t* buffer, int64_t value);
int sbuff_write_u64(sbuff_t* buffer, uint64_t value);
int sbuff_read_u8(sbuff_t* buffer, uint8_t* value);
int sbuff_read_s32(sbuff_t* buffer, int32_t* value);
int sbuff_read_u32(sbuff_t* buffer, uint32_t* value);
int sbuff_read_s64(sbuff_t* buffer, int64_t* value);
int sbuff_read_u64(sbuff_t* buffer, uint64_t* value);

// fixed16x16: x * 2^16 formed in single precision and truncated to an s32.
// fixed22x42: x * 2^42 formed in double precision and truncated to an s64.
// A value beyond the range is written as the nearest end, a value that is not
// a number as 0 (converting either to an integer would be undefined).
int sbuff_write_fixed16x16(sbuff_t* buffer, float value);
int sbuff_write_fixed22x42(sbuff_t* buffer, double value);
int sbuff_read_fixed16x16(sbuff_t* buffer, float* value);
int sbuff_read_fixed22x42(sbuff_t* buffer, double* value);
