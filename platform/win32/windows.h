// The whole Win32 substitute, for engine code that needs several of its parts.
#pragma once
#include "platform/win32/types.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"
#include "platform/win32/crt.h"
#include "platform/win32/gdi.h"
