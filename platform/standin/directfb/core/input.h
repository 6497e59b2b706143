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
 * Signature shared by the host's own slots 6 to 11.  Slot 11 is the device
 * control request: arg points to the driver's request record.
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

     /* The host's own slots, known by position. */
     InputDriverHostSlot HostSlot6;
     InputDriverHostSlot HostSlot7;
     InputDriverHostSlot HostSlot8;
     InputDriverHostSlot HostSlot9;
     InputDriverHostSlot HostSlot10;
     InputDriverHostSlot DeviceIoctl;      /* slot 11 */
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
