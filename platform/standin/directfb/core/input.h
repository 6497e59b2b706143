// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * core/input.h - the device host's input-driver interface, for desktop builds.
 *
 * The device's DirectFB (1.4 line) carries this header in its own tree; this
 * file stands in for it on machines that have only a distribution's DirectFB.
 * It declares what an input-driver module of this host uses: the registry of
 * input-driver modules, the eleven-slot driver function table, the driver and
 * device descriptions and the event dispatch.
 *
 * InputDriverInfo and InputDeviceInfo are laid out exactly as DirectFB's own
 * core/input.h lays them out, since the host reads them from the module.
 */
#ifndef __INPUT_H__
#define __INPUT_H__

#include <directfb.h>

#ifdef __cplusplus
extern "C" {
#endif

#include <direct/modules.h>

typedef struct __DFB_CoreInputDevice CoreInputDevice;

DECLARE_MODULE_DIRECTORY( dfb_input_modules );

#define DFB_INPUT_DRIVER_ABI_VERSION         7

#define DFB_INPUT_DRIVER_INFO_NAME_LENGTH   48
#define DFB_INPUT_DRIVER_INFO_VENDOR_LENGTH 64

typedef struct {
     int          major;              /* major version */
     int          minor;              /* minor version */
} InputDriverVersion;                 /* major.minor, e.g. 0.1 */

typedef struct {
     InputDriverVersion version;

     char               name[DFB_INPUT_DRIVER_INFO_NAME_LENGTH];
     char               vendor[DFB_INPUT_DRIVER_INFO_VENDOR_LENGTH];
} InputDriverInfo;

typedef struct {
     unsigned int       prefered_id;  /* preferred predefined input device id */

     DFBInputDeviceDescription desc;  /* capabilities, type, etc. */
} InputDeviceInfo;

/*
 * The driver function table.  Slots 1 to 5 are DirectFB's; slots 6 to 11 are
 * the host's own, and their types are the host's: a module fills them by
 * position.  Two layouts of the host's slots stand in here:
 *
 *  - by default, one signature for all of them (InputDriverHostSlot);
 *  - with KEYPAD_STANDIN_DIRECTFB14 (platform/standin/directfb-1.4),
 *    DirectFB 1.4's own members and types in slots 6 to 10, the device's
 *    control request in slot 11.  With KEYPAD_STANDIN_DIRECTFB14_STOCK as
 *    well, a stock DirectFB 1.4's table instead: its slots 11 and 12 are its
 *    own (StopHotplug, GetAxisInfo), and no device control request.
 */
#ifdef KEYPAD_STANDIN_DIRECTFB14
typedef struct __DFB_CoreDFB CoreDFB;

/* What GetCapability answers: a bit mask. */
typedef enum {
     IDC_NONE    = 0x00,
     IDC_HOTPLUG = 0x01              /* the driver reports devices coming and going */
} InputDriverCapability;

typedef struct __DFB_InputDeviceAxisInfo InputDeviceAxisInfo;
#endif

/*
 * Signature shared by the host's own slots 6 to 11 (default layout); always
 * slot 11's, the device control request: arg points to the driver's request
 * record.
 */
typedef DFBResult (*InputDriverHostSlot)( CoreInputDevice *device,
                                          void            *driver_data,
                                          void            *arg );

typedef struct {
     int       (*GetAvailable)   (void);
     void      (*GetDriverInfo)  (InputDriverInfo              *driver_info);
     DFBResult (*OpenDevice)     (CoreInputDevice              *device,
                                  unsigned int                  number,
                                  InputDeviceInfo              *device_info,
                                  void                        **driver_data);
     DFBResult (*GetKeymapEntry) (CoreInputDevice              *device,
                                  void                         *driver_data,
                                  DFBInputDeviceKeymapEntry    *entry);
     void      (*CloseDevice)    (void                         *driver_data);

#ifdef KEYPAD_STANDIN_DIRECTFB14
     DFBResult             (*Suspend)       (void);
     DFBResult             (*Resume)        (void);
     DFBResult             (*IsCreated)     (int index, void *data);
     InputDriverCapability (*GetCapability) (void);
     DFBResult             (*LaunchHotplug) (CoreDFB *core, void *input_driver);
#  ifdef KEYPAD_STANDIN_DIRECTFB14_STOCK
     DFBResult             (*StopHotplug)   (void);
     DFBResult             (*GetAxisInfo)   (CoreInputDevice              *device,
                                             void                         *driver_data,
                                             DFBInputDeviceAxisIdentifier  axis,
                                             InputDeviceAxisInfo          *ret_info);
#  else
     InputDriverHostSlot DeviceIoctl;      /* slot 11 */
#  endif
#else
     /* The host's own slots, known by position. */
     InputDriverHostSlot HostSlot6;
     InputDriverHostSlot HostSlot7;
     InputDriverHostSlot HostSlot8;
     InputDriverHostSlot HostSlot9;
     InputDriverHostSlot HostSlot10;
     InputDriverHostSlot DeviceIoctl;      /* slot 11 */
#endif
} InputDriverFuncs;

/*
 * Hand one event of the device to the input core.  The core completes the
 * record in place (time stamp, key identifier and symbol, ...) before it
 * passes it on.
 */
void dfb_input_dispatch( CoreInputDevice *device,
                         DFBInputEvent   *event );

#ifdef __cplusplus
}
#endif

#endif /* __INPUT_H__ */
