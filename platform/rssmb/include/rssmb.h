// SPDX-License-Identifier: GPL-3.0-or-later
/* rssmb: the driver of the calibration's signal generator, an SMB-family generator that speaks SCPI
 * over a TCP socket (a VISA resource "TCPIP0::<host>::<port>::SOCKET"). It uses a small command
 * subset, so a real generator of that family on the LAN answers it as the bench's simulated one does:
 *   *IDN?                                       identity (rssmb_init with idQuery, rssmb_IdentificationQuery)
 *   *RST;*CLS then *OPC?                        reset, and its completion (rssmb_init with reset)
 *   SOUR:FREQ:MODE CW;:SOUR:FREQ:CW <Hz>        rssmb_confRFFreq
 *   SOUR:POW:LEV:IMM:AMPL <dBm>                 rssmb_confRFLevel
 *   OUTP:STAT ON|OFF                            rssmb_SetOutputState
 *   SYST:ERR?                                   after each setter's command; rssmb_error_query
 * Numbers are sent in the C locale as the shortest fixed-point text that reads back exactly.
 *
 * Every function returns a status: negative error, 0 success. VISA statuses pass through: a refused
 * or unknown peer gives VI_ERROR_RSRC_NFOUND, a silent or slow one VI_ERROR_TMO, a connection closed
 * under a reply VI_ERROR_CONN_LOST, an unknown or closed session VI_ERROR_INV_OBJECT. Arguments are
 * checked first, in order, before anything is sent; the n-th one (the session counting as the first)
 * that is out of range gives RSSMB_ERROR_PARAMETERn.
 *
 * Time-out: the session is the VISA session, and its time-out attribute (VI_ATTR_TMO_VALUE, 2000 ms
 * when opened) bounds each call as a whole: every reply a call waits for must have arrived when that
 * time has passed since the call began, or the call gives VI_ERROR_TMO. The session counts the
 * replies still owed to calls that gave up waiting; the next call first waits for them (within its own
 * time-out) and throws them away with anything else that arrived unasked, so a late reply is never
 * taken as the answer to a later question. When they do not come either, that call gives VI_ERROR_TMO
 * too and the count starts afresh (a generator that lost a question never answers it).
 *
 * Threads: calls on one session are serialised; rssmb_close waits for a call in flight, and later
 * calls get VI_ERROR_INV_OBJECT. The driver starts no threads and keeps nothing but each session's
 * record (the instrument errors the last failed setter read from the generator). */
#ifndef TARQ_RSSMB_H
#define TARQ_RSSMB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RSSMB_API __attribute__((visibility("default")))
#else
#define RSSMB_API
#endif

/* ---- Statuses of the driver's own (rssmb_error_message also knows the VISA ones it passes on) ---- */
#define RSSMB_SUCCESS 0
#define RSSMB_ERROR_PARAMETER1 ((int32_t)0xBFFC0001)
#define RSSMB_ERROR_PARAMETER2 ((int32_t)0xBFFC0002)
#define RSSMB_ERROR_PARAMETER3 ((int32_t)0xBFFC0003)
#define RSSMB_ERROR_PARAMETER4 ((int32_t)0xBFFC0004)
#define RSSMB_ERROR_PARAMETER5 ((int32_t)0xBFFC0005)
#define RSSMB_ERROR_PARAMETER6 ((int32_t)0xBFFC0006)
#define RSSMB_ERROR_PARAMETER7 ((int32_t)0xBFFC0007)
#define RSSMB_ERROR_PARAMETER8 ((int32_t)0xBFFC0008)
#define RSSMB_ERROR_ID_QUERY ((int32_t)0xBFFC0011)   /* the identity is not an SMB generator's */
#define RSSMB_ERROR_INSTRUMENT ((int32_t)0xBFFC0900) /* the generator rejected the command */
#define RSSMB_ERROR_REPLY ((int32_t)0xBFFC0901)      /* a reply that does not read as one */

#define RSSMB_TEXT_SIZE 256 /* status texts, error-queue texts, identity fields */

/* Opens a VISA socket session on the generator. idQuery 1: "*IDN?", and an identity whose model
 * field does not start with "SMB" is refused with RSSMB_ERROR_ID_QUERY (an unreadable one with
 * RSSMB_ERROR_REPLY). reset 1: "*RST;*CLS", then "*OPC?" waits until the generator is done. Both
 * must be 0 or 1. On success *vi is the VISA session (its time-out and other attributes may be set
 * with viSetAttribute); on failure it is 0 and nothing stays open. */
RSSMB_API int32_t rssmb_init(const char *resourceName, uint16_t idQuery, uint16_t reset, uint32_t *vi);
/* Closes the session (the generator's settings stay as they are). */
RSSMB_API int32_t rssmb_close(uint32_t vi);
/* Text of a status (Russian) into text[256]; vi is not used. Always 0 for a non-null buffer. */
RSSMB_API int32_t rssmb_error_message(uint32_t vi, int32_t status, char text[256]);
/* The same text in a chosen language: 0 Russian, 1 English. */
RSSMB_API int32_t rssmb_error_message_lang(int32_t status, int32_t language, char text[256]);
/* The generator's own error: first those the last failed setter read from its error queue, oldest
 * first, then "SYST:ERR?" asked anew. code 0 with the generator's text (e.g. "No error") when the
 * queue is empty. code and text may each be null. */
RSSMB_API int32_t rssmb_error_query(uint32_t vi, int32_t *code, char text[256]);
/* "*IDN?" with its four fields, each into a buffer of 256 characters (null: not wanted). Any
 * readable identity is given, whatever its model. */
RSSMB_API int32_t rssmb_IdentificationQuery(uint32_t vi, char manufacturer[256], char model[256],
                                            char serial[256], char firmware[256]);
/* Continuous-wave frequency in Hz: finite, above 0, at most 1e12 (the generator refuses what its
 * model cannot make, RSSMB_ERROR_INSTRUMENT). The three further arguments are those of a fuller
 * driver's call; this one sends the frequency only and takes them at 0 only. */
RSSMB_API int32_t rssmb_confRFFreq(uint32_t vi, double frequencyHz, double reserved3, int32_t reserved4,
                                   double reserved5);
/* Level in dBm: finite, within +-1000 (the generator refuses what it cannot make). The further
 * arguments are those of a fuller driver's call; this one sends the level only and takes them at the
 * values the calibration passes: 0, 0, 0, 0, 0 and 1. */
RSSMB_API int32_t rssmb_confRFLevel(uint32_t vi, double levelDbm, double reserved3, double reserved4,
                                    int32_t reserved5, double reserved6, int32_t reserved7,
                                    int32_t reserved8);
/* RF output on (1) or off (0). */
RSSMB_API int32_t rssmb_SetOutputState(uint32_t vi, uint16_t on);

#ifdef __cplusplus
}
#endif
#endif
