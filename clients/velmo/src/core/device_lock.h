// Holds one of the device's sif mutexes for a scope; a null mutex: no lock.
#pragma once

#include "sif/sif_posix.h"

class DeviceLock {
 public:
  explicit DeviceLock(sif_mutex* mutex) : mutex_(mutex) {
    if (mutex_) sif_mutex_lock(mutex_);
  }
  ~DeviceLock() {
    if (mutex_) sif_mutex_unlock(mutex_);
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  sif_mutex* mutex_;
};
