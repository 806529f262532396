/*
 * Forwards the API's log level and client messages to the process-wide log writer, dropping empty
 * messages.
 */
#include <string>

#include "Vt/Kelvane/KelvaneApi.h"
#include "support/CLogWriter.h"

namespace Vt::Kelvane {

void SetInfoLogLevel(int level)
{
    CLogWriter::Instance().SetLevel(level);
}

void AddInfoLogMessage(int level, std::string message)
{
    if (!message.empty())
        WriteLogLine(level, message);
}

} // namespace Vt::Kelvane
