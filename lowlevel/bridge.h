#ifndef LUMENKEY_BRIDGE_H
#define LUMENKEY_BRIDGE_H

/* The USB bridge layer: plain functions with C linkage over the one keyboard the
 * program drives (vendor 0x1532, product 0x025D). Results are signed 32-bit codes:
 * 0 success, -1 no keyboard open or none found, -2 a control transfer failed,
 * -3 the keyboard refused or did not confirm a command.
 *
 * The open keyboard and the last-error cell are process-wide. Everything that
 * uses the open keyboard is called through RazerDevice's serial queue only, so
 * one caller at a time.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BridgeDeviceInfo {
    uint16_t product_id;
    char name[64];
} BridgeDeviceInfo;

int32_t bridge_open(void);
void bridge_close(void);
int32_t bridge_reconnect(void);
int32_t bridge_last_error(void);
const char* bridge_last_error_str(void);
int32_t bridge_set_custom_mode(void);
int32_t bridge_set_spectrum(void);
int32_t bridge_set_static(uint8_t r, uint8_t g, uint8_t b);
int32_t bridge_set_custom_frame(const uint8_t* data, int32_t length);
int32_t bridge_list_devices(BridgeDeviceInfo* out, int32_t capacity);
/* How many control transfers have failed since the process started, retried
 * ones included: a failure that a retry carried through still counts. */
uint64_t bridge_transfer_failures(void);

#ifdef __cplusplus
}
#endif

#endif
