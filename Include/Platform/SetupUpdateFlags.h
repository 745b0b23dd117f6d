/** @file
  The setup bytes the device updaters write before an update (read by the
  setup engine): "ZOLPVESetup" of the setup engine and "Setup"
  (SETUP_VARIABLE_GUID, SetupPolicy.h).
**/
#pragma once
#include <Platform/SetupPolicy.h>

#define SETUP_ENGINE_VARIABLE_GUID \
  { 0xC811FA38, 0x42C8, 0x4579, { 0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34 } }

#define SETUP_ENGINE_VARIABLE_NAME      u"ZOLPVESetup"
/// The size the updaters read first; the board's variable has at least this.
#define SETUP_ENGINE_VARIABLE_SIZE      81u
/// "ZOLPVESetup" byte set to the updaters' value.
#define SETUP_ENGINE_UPDATE_FLAG        80u
/// "Setup" byte set to the updaters' value, and the byte cleared with it.
#define SETUP_UPDATE_FLAG               37u
#define SETUP_UPDATE_FLAG_CLEARED       39u
