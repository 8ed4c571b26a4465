// Event handler types shared by the image core.
#pragma once

#include <functional>

// Progress of an operation: the sender and a percentage (may exceed 100 on the last rows).
using TIEProgressEvent = std::function<void(void* Sender, int per)>;
// A plain notification carrying its sender.
using TNotifyEvent = std::function<void(void* Sender)>;
