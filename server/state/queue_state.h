// The run's state of the queue files it takes (platform/queue_take.h): for each, the last copy number it
// gave and the sizes of the watched copies; and the check's reading of the drop file, recorded once its
// events are logged.
#pragma once

#include "platform/queue_take.h"

namespace kestrova {

struct QueueStates {
  QueueTakeState dropFile, mailRequests, trapRequests, smsCommands;
  QueueRead dropFileRead;  // this check's, recorded after the event log
};

}  // namespace kestrova
