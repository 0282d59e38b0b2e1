/* The transport's C interface: clients that connect by URL and run their
 * scheme's handshake, servers that run the per-client handshake and report
 * everything as events, signals, and one wait over any mix of them. Every
 * object lives in caller storage; nothing allocates or starts a thread, and
 * every call runs on the caller's thread. Time-outs are microseconds. */
#ifndef KAVRI_TRANSPORT_H
#define KAVRI_TRANSPORT_H

#include <stdbool.h>
#include <stdint.h>

#include "logging/logging_route.h"
#include "protocols/transport/src/transport_types.h"

/* The connection role a client announces, and on "qev-tcp://" its port. */
typedef enum transport_mode_t {
  TRANSPORT_MODE_LEGACY_MAIN = 1,        /* "4455", TCP */
  TRANSPORT_MODE_LEGACY_TIMESYNC = 3,    /* "4457", UDP */
  TRANSPORT_MODE_LEGACY_THIRD = 4,       /* "4459", TCP */
  TRANSPORT_MODE_VESP_COMMAND = 10001,
  TRANSPORT_MODE_VESP_SUBSCRIPTION = 10002,
  TRANSPORT_MODE_PRP_COMMAND = 20001,     /* "4453", TCP */
  TRANSPORT_MODE_PRP_SUBSCRIPTION = 20002, /* "4454", TCP */
  TRANSPORT_MODE_PRP_TIMESYNC = 20003,
} transport_mode_t;

typedef enum transport_wait_object_kind_t {
  TRANSPORT_WAIT_OBJECT_SIGNAL = 0,
  TRANSPORT_WAIT_OBJECT_CLIENT = 1,
  TRANSPORT_WAIT_OBJECT_SERVER = 2,
} transport_wait_object_kind_t;

/* How transport_wait knows an object. Clients and signals begin with theirs;
 * a server holds its header inside. */
typedef struct transport_wait_object_t {
  int32_t kind; /* transport_wait_object_kind_t */
  void* owner;  /* the object whose header this is */
} transport_wait_object_t;

/* One handshake item: the client's handshake function receives the items of
 * the server's reply; a server's event callback supplies one per request. */
typedef enum transport_handshake_item_kind_t {
  TRANSPORT_HANDSHAKE_INTEGER = 0,
  TRANSPORT_HANDSHAKE_TEXT_1 = 1,
  TRANSPORT_HANDSHAKE_TEXT_2 = 2,
} transport_handshake_item_kind_t;

typedef struct transport_handshake_data_t {
  int32_t kind; /* transport_handshake_item_kind_t */
  union {
    int32_t integer;  /* kind 0 */
    const char* text; /* kinds 1 and 2 */
  } value;
} transport_handshake_data_t;

typedef void (*transport_handshake_function)(const transport_handshake_data_t* items, int count, void* user);

#if defined(KAVRI_LEAN) && KAVRI_LEAN
/* The lean library's build. A client takes a descriptor source instead of a
 * progress callback; receivers answer each chunk three ways and keep a count
 * in the read's state word. */
typedef enum transport_client_fd_mode_t {
  TRANSPORT_CLIENT_FD_MODE_DEFAULT = 0,
  TRANSPORT_CLIENT_FD_MODE_LEGACY_MAIN = 1,
} transport_client_fd_mode_t;

/* Accepted, may be null, never called: this transport opens its own sockets. */
typedef struct transport_fd {
  int (*get_fd)(const char* socket_name, transport_client_fd_mode_t mode, const void* context);
  int (*release_fd)(int fd, const void* context);
  const void* context;
} transport_fd;

typedef enum transport_receive_result_t {
  TRANSPORT_RECEIVE_STOP = 0,     /* the receive returns 0 */
  TRANSPORT_RECEIVE_CONTINUE = 1,
  TRANSPORT_RECEIVE_ABORT = 2,    /* the receive returns 6 */
} transport_receive_result_t;

/* `state` is 0 before the first chunk of a read and kept across its chunks. */
typedef transport_receive_result_t (*transport_receive_function)(const void* data, unsigned long length, int* state,
                                                                 void* user);
#else
typedef void (*transport_progress_function)(void* user);
typedef bool (*transport_receive_function)(const void* data, unsigned long length, void* user);
#endif

/* A client: at least TRANSPORT_CLIENT_STORAGE_SIZE bytes of caller storage,
 * aligned for a pointer. */
#define TRANSPORT_CLIENT_STORAGE_SIZE 4200
typedef struct transport_client_t {
  transport_wait_object_t header; /* kind 1, owner = this record */
  logging_setup logging;
  void* client; /* the KavriTransport::IClient in use */
  uint64_t object[518]; /* the KavriTransport::ClientPosix, receive buffer included */
} transport_client_t;

/* A server: at least TRANSPORT_SERVER_STORAGE_SIZE(n) bytes for n clients,
 * aligned for a pointer. Behind the record lie n handshake states, then the
 * socket backend's n client slots. */
#define TRANSPORT_SERVER_RECORD_SIZE 144
#define TRANSPORT_SERVER_CLIENT_SIZE 4120
#define TRANSPORT_SERVER_STORAGE_SIZE(n) \
  ((unsigned long)TRANSPORT_SERVER_RECORD_SIZE + (unsigned long)TRANSPORT_SERVER_CLIENT_SIZE * (unsigned long)(n))
#if defined(KAVRI_LEAN) && KAVRI_LEAN
#define TRANSPORT_SERVER_MAX_CLIENTS 64
#else
#define TRANSPORT_SERVER_MAX_CLIENTS 1024
#endif

typedef enum transport_handshake_kind_t {
  TRANSPORT_HANDSHAKE_VESP = 0,
  TRANSPORT_HANDSHAKE_PRP = 1,
} transport_handshake_kind_t;

/* Where a client slot is in its handshake. */
typedef enum transport_handshake_step_t {
  TRANSPORT_HANDSHAKE_IDLE = 0,
  TRANSPORT_HANDSHAKE_NEW = 1,
  TRANSPORT_HANDSHAKE_HANDSHAKING = 2,
  TRANSPORT_HANDSHAKE_CONNECTED = 3,
} transport_handshake_step_t;

typedef struct transport_handshake_state_t {
  int32_t state;    /* transport_handshake_step_t */
  int32_t accepted; /* 1 once a PRP client's first message was accepted */
  int32_t mode;     /* the transport_mode_t the client announced */
} transport_handshake_state_t;

typedef struct transport_server_t {
  void* server; /* the KavriTransport::IServer in use */
  uint64_t object[7]; /* the KavriTransport::ServerPosix */
  transport_wait_object_t header; /* kind 2, owner = this record */
  int32_t handshake_kind; /* transport_handshake_kind_t */
  transport_handshake_state_t* states;
  int32_t client_count;
  /* Connections carry raw message records: only this process may connect. */
  int32_t own_process_only;
  logging_setup logging;
  uint8_t reserved[8];
} transport_server_t;

/* A signal: at least TRANSPORT_SIGNAL_STORAGE_SIZE bytes, aligned for a pointer. */
#define TRANSPORT_SIGNAL_STORAGE_SIZE 56
typedef struct transport_signal_t {
  transport_wait_object_t header; /* kind 0, owner = this record */
  logging_setup logging;
  int32_t read_fd;
  int32_t write_fd;
} transport_signal_t;

/* Server events. */
typedef enum transport_server_event_kind_t {
  TRANSPORT_SERVER_EVENT_DATA = 0,
  TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED = 1,
  TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED = 2,
  TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST = 3,
} transport_server_event_kind_t;

typedef struct transport_server_data_event_t {
  const void* data; /* in the slot's buffer, valid during the callback only */
  uint64_t length;
  int32_t client;
} transport_server_data_event_t;

typedef struct transport_server_connected_event_t {
  int32_t client;
  int32_t process_id;
  int32_t mode; /* transport_mode_t */
} transport_server_connected_event_t;

typedef struct transport_server_disconnected_event_t {
  int32_t client;
} transport_server_disconnected_event_t;

typedef struct transport_server_item_request_event_t {
  int32_t client;
  int32_t item; /* 0 the integer, 1 the first text, 2 the second text */
} transport_server_item_request_event_t;

typedef struct transport_server_event_t {
  int32_t kind; /* transport_server_event_kind_t */
  union {
    transport_server_data_event_t data;
    transport_server_connected_event_t connected;
    transport_server_disconnected_event_t disconnected;
    transport_server_item_request_event_t item_request;
  };
} transport_server_event_t;

/* Non-zero: handled. Read only for handshake item requests, where 0 refuses
 * the item and the client is dropped. */
typedef int32_t transport_callback_result_t;

/* `data` is null for every event but the handshake item request, where the
 * callback stores the integer (item 0) or a text (items 1 and 2) into its value. */
typedef transport_callback_result_t (*transport_server_callback)(const transport_server_event_t* event,
                                                                  transport_handshake_data_t* data, void* user);

/* Client. A failed handshake gives 4 and still sets *out: the caller
 * releases that client with transport_client_destroy. */
#if defined(KAVRI_LEAN) && KAVRI_LEAN
/* A "kavri-prp://" service that cannot be reached under "KAVRIPRP-<name>" is
 * tried once more under "KAVRIPRPX-<name>"; every failure is logged. */
transport_error_t transport_client_create(transport_client_t** out, const char* url, transport_mode_t mode,
                                          const transport_fd* fd_source, uint64_t timeout_us,
                                          transport_handshake_function handshake, void* handshake_user,
                                          void* storage, unsigned long storage_size, logging_setup logging);
#else
transport_error_t transport_client_create(transport_client_t** out, const char* url, transport_mode_t mode,
                                          unsigned long timeout_us, transport_handshake_function handshake,
                                          void* handshake_user, transport_progress_function progress,
                                          void* progress_user, void* storage, unsigned long storage_size,
                                          logging_setup logging);
#endif
transport_error_t transport_client_destroy(transport_client_t* client);
transport_wait_object_t* transport_client_get_wait_object(transport_client_t* client);
transport_error_t transport_client_send(transport_client_t* client, const void* data, unsigned long length,
                                        long timeout_us);
/* Everything pending, in chunks of up to 4096 bytes: 0 drained (or the
 * callback stopped), 4 peer closed, 6 the callback aborted, 1 another failure. */
transport_error_t transport_client_receive(transport_client_t* client, transport_receive_function callback,
                                           void* user);
/* The same, but reads at most `limit` bytes: 0 also when the limit was met. */
transport_error_t transport_client_receive_at_most(transport_client_t* client, unsigned long limit,
                                                   transport_receive_function callback, void* user);
/* Bytes that wait to be read on the connection: 0 with *bytes set, 1 when
 * the socket cannot tell, 3 bad arguments. */
transport_error_t transport_client_pending(transport_client_t* client, unsigned long* bytes);
/* Ends the connection where it stands: waits under way on it return at once,
 * sends and receives fail. For the thread that drives the client, also from
 * the progress function of the transport_client_create that builds it, whose
 * handshake then fails. The client is destroyed as usual afterwards. */
transport_error_t transport_client_shut_down(transport_client_t* client);

/* Server. The mode is accepted and not used. */
#if defined(KAVRI_LEAN) && KAVRI_LEAN
/* With `alternative_name`, a "kavri-prp://" server listens under
 * "KAVRIPRPX-<name>" instead of "KAVRIPRP-<name>". */
transport_error_t transport_server_create(transport_server_t** out, const char* url, transport_mode_t mode,
                                          int client_count, void* storage, unsigned long storage_size,
                                          logging_setup logging, bool alternative_name);
#else
transport_error_t transport_server_create(transport_server_t** out, const char* url, transport_mode_t mode,
                                          int client_count, void* storage, unsigned long storage_size,
                                          logging_setup logging);
#endif
transport_error_t transport_server_destroy(transport_server_t* server);
transport_wait_object_t* transport_server_get_wait_object(transport_server_t* server);
/* Accept connections only from this process (peer credentials); others are
 * closed as they are accepted. Every "prp-embedded://" server is so from its
 * creation; the owner marks any other server whose connections carry raw
 * message records. */
transport_error_t transport_server_accept_own_process_only(transport_server_t* server);
transport_error_t transport_server_disconnect_client(transport_server_t* server, int client);
transport_error_t transport_server_send(transport_server_t* server, const void* data, unsigned long length,
                                        int client, long timeout_us);
/* Handles everything pending: accepts, runs handshakes, reports events. */
transport_error_t transport_server_process(transport_server_t* server, transport_server_callback callback,
                                           void* user);
transport_error_t transport_server_get_fd(transport_server_t* server, const char* name, int* fd);
transport_error_t transport_server_release_fd(transport_server_t* server, int fd);

/* Signal: raised several times, reported once. */
transport_error_t transport_signal_create(transport_signal_t** out, void* storage, unsigned long storage_size,
                                          logging_setup logging);
transport_error_t transport_signal_destroy(transport_signal_t* signal);
transport_wait_object_t* transport_signal_get_wait_object(transport_signal_t* signal);
transport_error_t transport_signal_raise(transport_signal_t* signal);
transport_error_t transport_signal_reset(transport_signal_t* signal);

/* One poll over every object: 0 and the index of the first readable object
 * (a readable signal is reset), 2 timed out or interrupted, 1 nothing to wait
 * on or only error flags, 3 bad arguments. */
transport_error_t transport_wait(transport_wait_object_t** objects, int count, unsigned long timeout_us,
                                 int* ready_index);

#endif
