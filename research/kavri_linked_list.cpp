// A mutex-guarded singly linked list from the newest entry to the oldest.
#include <new>

#include "kavri/kavri_orv_threads.h"
#include "research/kavri_threads_lock.h"

namespace {

// Keeps caller-supplied pointers in a list, each with an optional function that frees it. New
// entries go in at the head, and searches and traversals run from there, so the newest is met
// first. The operations take the list's mutex, except for create and destroy. A traversal keeps
// its place in the list itself, between get_first and the get_next calls that follow.
struct Node {
  void* data;
  kavri_linked_list_free_t free_function;
  Node* next;
};

}  // namespace

struct kavri_linked_list_t {
  kavri_threads_mutex_t* mutex;  // recursive: match and free functions may use the list again
  // The entry last given by get_first or get_next; null before a traversal, after its end, or once
  // that entry is removed. There is one per list, so two traversals at the same time move each
  // other's place.
  Node* cursor;
  Node* head;
};

namespace {

// Takes out the newest entry holding data; an older duplicate stays.
void remove(kavri_linked_list_t* list, void* data, bool call_free) {
  if (!list || !data) return;
  KavriMutexLock lock(list->mutex);
  // Walks the links rather than the nodes, so the head needs no case of its own: with C, B, A in
  // the list, removing C writes B into list->head.
  for (Node** link = &list->head; *link; link = &(*link)->next) {
    Node* node = *link;
    if (node->data != data) continue;
    *link = node->next;
    // Keeps get_next from following a deleted node; the traversal ends here and has to start again
    // with get_first.
    if (list->cursor == node) list->cursor = nullptr;
    // Runs with the mutex held but after the unlinking, so a free function that uses the list no
    // longer finds this entry.
    if (call_free && node->free_function) node->free_function(node->data);
    delete node;
    return;
  }
}

}  // namespace

KAVRI_EXPORT kavri_linked_list_t* kavri_linked_list_create(void) KAVRI_NOEXCEPT {
  auto* list = new (std::nothrow) kavri_linked_list_t{};
  if (!list) return nullptr;
  list->mutex = kavri_threads_mutex_create();
  if (!list->mutex) {
    delete list;
    return nullptr;
  }
  return list;
}

// Takes no lock, as the mutex itself is destroyed here: no other thread may still be using the
// list.
KAVRI_EXPORT void kavri_linked_list_destroy(kavri_linked_list_t* list) KAVRI_NOEXCEPT {
  if (!list) return;
  for (Node* node = list->head; node;) {
    Node* next = node->next;
    if (node->free_function && node->data) node->free_function(node->data);
    delete node;
    node = next;
  }
  kavri_threads_mutex_destroy(list->mutex);
  delete list;
}

// Returns 0 when added and 1 for a null argument or failed allocation, in which case data stays
// with the caller and is not freed. Duplicates are accepted.
KAVRI_EXPORT int kavri_linked_list_add(kavri_linked_list_t* list, void* data, kavri_linked_list_free_t free_function) KAVRI_NOEXCEPT {
  if (!list || !data) return 1;
  auto* node = new (std::nothrow) Node{data, free_function, nullptr};
  if (!node) return 1;
  KavriMutexLock lock(list->mutex);
  node->next = list->head;
  list->head = node;
  return 0;
}

// The match function runs with the mutex held, but the lock has ended when the caller gets the
// pointer, so another thread may then remove the entry.
KAVRI_EXPORT void* kavri_linked_list_get(kavri_linked_list_t* list, kavri_linked_list_match_t match, void* argument) KAVRI_NOEXCEPT {
  if (!list || !match) return nullptr;
  KavriMutexLock lock(list->mutex);
  for (Node* node = list->head; node; node = node->next)
    if (match(node->data, argument)) return node->data;
  return nullptr;
}

KAVRI_EXPORT void kavri_linked_list_remove(kavri_linked_list_t* list, void* data) KAVRI_NOEXCEPT { remove(list, data, true); }

KAVRI_EXPORT void kavri_linked_list_remove_dont_free(kavri_linked_list_t* list, void* data) KAVRI_NOEXCEPT {
  remove(list, data, false);
}

KAVRI_EXPORT int kavri_linked_list_is_empty(kavri_linked_list_t* list) KAVRI_NOEXCEPT {
  if (!list) return 1;
  KavriMutexLock lock(list->mutex);
  return list->head ? 0 : 1;
}

KAVRI_EXPORT void* kavri_linked_list_get_first(kavri_linked_list_t* list) KAVRI_NOEXCEPT {
  if (!list) return nullptr;
  KavriMutexLock lock(list->mutex);
  list->cursor = list->head;
  return list->cursor ? list->cursor->data : nullptr;
}

KAVRI_EXPORT void* kavri_linked_list_get_next(kavri_linked_list_t* list) KAVRI_NOEXCEPT {
  if (!list) return nullptr;
  KavriMutexLock lock(list->mutex);
  // Past the oldest entry the cursor stays null, so further calls keep returning null. After
  // adding A and then B, get_first gives B, get_next gives A and the next call null.
  if (list->cursor) list->cursor = list->cursor->next;
  return list->cursor ? list->cursor->data : nullptr;
}
