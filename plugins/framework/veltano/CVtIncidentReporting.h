#pragma once

#include <mutex>
#include <string>

#include "CVtIncidentReport.h"

namespace Veltano {

// The pending incidents of an object. Guarded: incidents come from the framework's threads and
// from the camera API's processing thread.
class CVtIncidentReporting
{
public:
    CVtIncidentReporting() = default;
    CVtIncidentReporting(const CVtIncidentReporting& other);
    CVtIncidentReporting& operator=(const CVtIncidentReporting& other);
    virtual ~CVtIncidentReporting() = default;

    bool Add(const CVtIncident& incident);
    bool Add(const CVtIncidentReport& report);
    bool Add(const CVtIncidentReporting& reporting);
    bool Set(const CVtIncident& incident);
    bool Set(const CVtIncidentReport& report);
    bool Set(const CVtIncidentReporting& reporting);
    void Clear();
    // Copies the newest incident (a cleared one when there is none), empties the list when
    // clear is set, and answers the copy's id.
    int GetLastIncident(CVtIncident& incident, bool clear);
    int PeekLastIncident(CVtIncident& incident) { return GetLastIncident(incident, false); }
    // Copies the whole list, empties it when clear is set; answers the number copied.
    int GetLastIncidentReport(CVtIncidentReport& report, bool clear);
    int PeekLastIncidentReport(CVtIncidentReport& report)
    {
        return GetLastIncidentReport(report, false);
    }
    int GetLastIncidentID() const;
    std::string ToString() const;

private:
    CVtIncidentReport Snapshot() const;

    mutable std::mutex m_xLock;
    CVtIncidentReport m_xReport; // guarded by m_xLock
};

} // namespace Veltano
