// The save store's link to the task manager (qgapp.pTskMng), set once the manager exists.
#pragma once

void SyscallLinkSaveStore();
