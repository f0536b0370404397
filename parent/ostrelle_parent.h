/* Starting and talking to the Ostrelle companion from the parent
 * application.
 *
 * The companion runs beside the application for its whole life: it ends by
 * itself when the application ends, files a report when the application
 * crashes, and takes one-byte commands on its standard input. This library
 * starts it with its standard input on a pipe and keeps the pipe's write end.
 *
 * - No descriptor of the application other than the pipe reaches the
 *   companion (its standard output and error are /dev/null), with one
 *   handle made for it: a pidfd on the application as descriptor 3, named
 *   by the arguments "-parentPidfd 3". With it the companion watches the
 *   application itself, even when the application ends (or crashes) before
 *   the companion has started, instead of whichever process adopted it.
 *   Where the kernel makes no pidfds the companion is started without it.
 * - The write end is close-on-exec in the application, so programs the
 *   application starts later do not hold the pipe open.
 * - Writing to a companion that has ended returns an error; it never raises
 *   SIGPIPE in the application.
 *
 * Thread safety: one handle may be used by one thread at a time; different
 * handles are independent. */
#ifndef OSTRELLE_PARENT_H
#define OSTRELLE_PARENT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The commands of the companion's standard input. */
enum ost_command {
  OST_COMMAND_CONTROL_FAILED = 'c',
  OST_COMMAND_CONTROL_SESSION_CREATE_FAILED = 'd',
  OST_COMMAND_RUNTIME_FEEDBACK = 'e',
  OST_COMMAND_HELPER_INSTALL_FAILED = 'i',
  OST_COMMAND_FEEDBACK = 'm',
  OST_COMMAND_HELPER_CONNECTION_FAILED = 'o',
  OST_COMMAND_CONTROL_RESTORE_FAILED = 'r',
  OST_COMMAND_CONSENT_CHANGED = 'u',
  OST_COMMAND_CONTROL_HEARTBEAT_FAILED = 'w',
  OST_COMMAND_CONTROL_PROCESS_EXITED = 'x'
};

typedef struct ost_companion ost_companion;

/* The companion executable this library was built for. */
const char *ost_companion_default_path(void);

/* Starts the companion at `path` (NULL: ost_companion_default_path()).
 * On success stores a new handle in *out and returns 0; otherwise returns an
 * errno value and stores NULL. */
int ost_companion_start(const char *path, ost_companion **out);

/* Sends one command byte. Returns 0, or an errno value: EPIPE once the
 * companion has ended or closed its input, EINVAL for a null handle. A
 * full pipe blocks until the companion reads. */
int ost_companion_send(ost_companion *companion, enum ost_command command);

/* 1 while the companion runs, 0 once it has ended (it is then reaped). */
int ost_companion_running(ost_companion *companion);

/* The companion's process id. */
pid_t ost_companion_pid(const ost_companion *companion);

/* Closes the pipe and frees the handle. The companion keeps running until
 * the application ends; it only stops taking commands. Reaps it if it has
 * ended. NULL is allowed. */
void ost_companion_release(ost_companion *companion);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELLE_PARENT_H */
