// Holds a research mutex for a scope; a NULL mutex is not locked.
#pragma once

#include "kavri/kavri_orv_threads.h"

class KavriMutexLock {
 public:
  explicit KavriMutexLock(kavri_threads_mutex_t* mutex) : mutex_(mutex) { kavri_threads_mutex_lock(mutex_); }
  ~KavriMutexLock() { kavri_threads_mutex_unlock(mutex_); }
  KavriMutexLock(const KavriMutexLock&) = delete;
  KavriMutexLock& operator=(const KavriMutexLock&) = delete;

 private:
  kavri_threads_mutex_t* mutex_;
};
