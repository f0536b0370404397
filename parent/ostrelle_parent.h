/* SPDX-License-Identifier: MIT */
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
 *   The other is this library's end of the crash channel, a socket the
 *   crash handler of ost_companion_catch_crashes() talks to, as the next
 *   descriptor (4, or 3 without a pidfd), named by "-crashChannel <fd>".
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

/* Catches this application's crashes so that the companion records where
 * it crashed: the stack of every thread, the crashing one first. Call it
 * once, from the main thread, after ost_companion_start (and after
 * installing any crash handler of the application's own).
 *
 * It installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
 * SIGTRAP and SIGSYS, running on an alternate signal stack for the calling
 * thread (a stack overflow there is caught too; give other threads a stack
 * of their own with sigaltstack to have theirs caught). On a crash the
 * handler allows the companion to trace this process (PR_SET_PTRACER; a
 * process made non-dumpable stays so, and is then not traced), tells the
 * companion which thread crashed and waits for it to have read the stacks,
 * at most 5 seconds, and not at all once the companion has ended. Then the
 * handler the application had installed before runs, and the signal ends
 * the process as it would have without this library: its exit status is
 * unchanged. A second crash while the handler runs takes the default
 * action at once. A signal the application ignored stays ignored when it
 * is sent rather than raised by a fault. A handler the application
 * installs after this call replaces this one; chaining to it is the
 * application's business (a runtime that handles SIGSEGV itself and
 * resumes, say, installs its handler after this call and passes on what
 * it does not handle). A forked child of the application that crashes is
 * not reported.
 *
 * Returns 0, or an errno value: EINVAL for a null handle, EALREADY when a
 * handle already catches them, ENOTSUP when this companion was started
 * without a crash channel, or the error of sigaction or sigaltstack. */
int ost_companion_catch_crashes(ost_companion *companion);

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
