// The full library's wait for callbacks: over the PRP clients' subscription
// connections, through the client's own multi-client wait.
#include "clients/velmo/src/core/callback_delivery.h"

static_assert(KAVRI_WAIT_TABLE_CAPACITY <= PRP_CLIENT_WAIT_CAPACITY, "every device of a wait takes part");

int wait_for_callbacks(int count, kavri_device_t* const* devices, int64_t timeout_us, kavri_api_t*) {
  // Queued initial values, or messages that an earlier pass left for the next
  // one, are ready now.
  prp_client_t* clients[KAVRI_WAIT_TABLE_CAPACITY];
  int client_count = 0;
  for (int i = 0; i < count && client_count < KAVRI_WAIT_TABLE_CAPACITY; ++i) {
    prp_client_t* client = device_client_of(devices[i]);
    if (notification_initial_values_buffer_get_count(&devices[i]->initial_values) > 0 ||
        prp_client_subscription_backlog(client))
      return 0;
    clients[client_count++] = client;
  }
  return prp_client_wait_subscriptions(clients, client_count, timeout_us);
}

