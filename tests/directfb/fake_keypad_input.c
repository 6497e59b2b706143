// SPDX-License-Identifier: LGPL-2.1-or-later
// Copyright (C) 2026 the kyvorkeypad authors
/*
 * fake_keypad_input.c - a harmless DirectFB 1.7 input driver registered
 * under the keypad module's name, "keypad_input", with no device: what the
 * bridge sees when the module sits in the core's own inputdrivers directory,
 * without the crash that the module's eleven-slot table would cause there.
 */
#include <directfb.h>

#include <core/coretypes.h>
#include <core/input.h>

#include <core/input_driver.h>

DFB_INPUT_DRIVER( keypad_input )

static int driver_get_available( void ) { return 0; }

static void driver_get_info( InputDriverInfo *info )
{
     (void) info;
}

static DFBResult driver_open_device( CoreInputDevice *device, unsigned int number, InputDeviceInfo *info,
                                     void **driver_data )
{
     (void) device;
     (void) number;
     (void) info;
     (void) driver_data;
     return DFB_UNSUPPORTED;
}

static DFBResult driver_get_keymap_entry( CoreInputDevice *device, void *driver_data,
                                          DFBInputDeviceKeymapEntry *entry )
{
     (void) device;
     (void) driver_data;
     (void) entry;
     return DFB_UNSUPPORTED;
}

static void driver_close_device( void *driver_data )
{
     (void) driver_data;
}
