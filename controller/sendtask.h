// The send task: live display of pictures on a controller without holding up the conversion.
// A conversion hands its picture over with QueueSendJob and goes on; the thread "Send Task"
// sends the newest picture of the one-slot queue (a newer one replaces a picture not yet sent)
// over a connection of its own. A failed send is kept for kErrorAgeTicks and handed to the next
// conversion that queues a picture; older failures are dropped.
//
// ShutdownSendAndDsp ends the task (a transfer under way is cut off and the task is waited for
// until it has ended) and then shuts the controller link of the whole process down. It is final.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/ltask.h"

class LPic;

inline constexpr int32_t kSendTaskErrorAgeTicks = 1000;
inline constexpr int32_t kSendTaskStartTicks = 100;
inline constexpr uint32_t kSendTaskStackSize = 262144;

// Queues a copy of the picture for live display (display on, editor and memory off). override > 0
// replaces the copy's output point count. A failure of an earlier send younger than
// kSendTaskErrorAgeTicks is merged into error (when given); "Out of memory!" or "Cannot start send
// task!" when the picture cannot be queued. Nothing after ShutdownSendAndDsp.
void QueueSendJob(const LPic &picture, CError *error, bool colors, int32_t override,
                  const char *controller, const char *catalog, const char *pictureName);
// Ends the task and shuts the controller link down (see above).
void ShutdownSendAndDsp();

// For tests: the tick clock of the failure's age (null: GetSysTicks), the task creation (null:
// LTask::Create), the number of sends the task has finished, and whether no picture waits or is
// being sent.
using SendTaskClock = uint32_t (*)();
void SetSendTaskClockForTest(SendTaskClock clock);
using SendTaskCreate = LTask *(*)(const char *name, int32_t value, LTask::EntryFunction entry,
                                  uint32_t stackSize, void *userData, int32_t argument);
void SetSendTaskCreateForTest(SendTaskCreate create);
int32_t SendTaskFinishedCount();
bool SendTaskIsIdle();
