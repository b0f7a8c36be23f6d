// The module's object map: its two COM classes with their cached class
// factories and registry scripts, and a terminating entry.
#pragma once

#include "platform/com/module.h"

ZrCOM::ObjectMapEntry* GetObjectMap();
