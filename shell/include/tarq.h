// SPDX-License-Identifier: GPL-3.0-or-later
/* tarq: the soft front panel of the TARQ module, for host programs that have opened its NEXHOST carrier.
 *
 *   uint32_t nhvi;                              carrier session from nexhost_init
 *   void *panel = NULL;
 *   int32_t s = tarq_init(nhvi, 1, 1, 1, &panel);
 *   if (s >= 0 && panel) tarq_display(panel);   blocks until the user closes the panel
 *   nexhost_close(nhvi);
 *
 * Every function returns a signed 32-bit status: negative error, 0 success, positive warning; -1 for a
 * null, unknown or already released handle. The handle is valid from a successful tarq_init until the
 * end of tarq_display; tarq_close, tarq_hide and tarq_display with a handle that is not live (never
 * given out, already released, or zeroed) return -1 and touch nothing.
 *
 * Threads: tarq_display runs the panels in the calling thread (the host's GUI thread) until the panel
 * ends. tarq_close may be called from any thread at any time: it only asks the display loop to end,
 * which it does within one round (20 ms plus event processing) even while a long operation runs.
 * The panel reads tarq.cfg and tarq.ini from the current directory and writes them back at its end. */
#ifndef TARQ_TARQ_H
#define TARQ_TARQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TARQ_API __attribute__((visibility("default")))
#else
#define TARQ_API
#endif

/* Opens a driver session on the TARQ at position m_num of the carrier nhvi and creates the panel
 * record. An empty position or a module of another type is not an error: the carrier's non-negative
 * status comes back with *data left null, so test the handle as well as the status. A negative carrier
 * or driver status is returned unchanged; whatever tarq_init opened before a failure is closed again. */
TARQ_API int32_t tarq_init(uint32_t nhvi, uint16_t m_num, uint16_t IDquery, uint16_t doReset, void **data);
/* Builds and shows the panels (first call), runs their event loop until the user closes the main
 * panel or tarq_close is called, then closes the driver session, saves tarq.cfg and tarq.ini and
 * releases everything: the handle is no longer valid when it returns. A call made while the loop of
 * the same handle already runs shows the main panel and returns 0 at once. */
TARQ_API int32_t tarq_display(void *data);
/* Hides the panel windows; the display loop keeps running. */
TARQ_API int32_t tarq_hide(void *data);
/* Asks the display loop to end; releases nothing itself and leaves *data unchanged. Before tarq_display
 * it only marks the record, and a later tarq_display clears the mark and runs as usual. */
TARQ_API int32_t tarq_close(void **data);

#ifdef __cplusplus
}
#endif
#endif
