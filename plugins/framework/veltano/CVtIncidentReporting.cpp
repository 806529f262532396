/*
 * Wraps one incident report in a mutex so that several threads can add, replace and collect
 * incidents. A call that takes another reporting object first copies it through Snapshot under
 * that object's lock, and only afterwards locks this one. As a result, no call here ever holds two
 * of these locks at once.
 */
#include "CVtIncidentReporting.h"

namespace Veltano {

CVtIncidentReporting::CVtIncidentReporting(const CVtIncidentReporting& other)
    : m_xReport(other.Snapshot())
{
}

CVtIncidentReporting& CVtIncidentReporting::operator=(const CVtIncidentReporting& other)
{
    Set(other);
    return *this;
}

CVtIncidentReport CVtIncidentReporting::Snapshot() const
{
    std::lock_guard lock(m_xLock);
    return m_xReport;
}

bool CVtIncidentReporting::Add(const CVtIncident& incident)
{
    std::lock_guard lock(m_xLock);
    return m_xReport.Add(incident);
}

bool CVtIncidentReporting::Add(const CVtIncidentReport& report)
{
    std::lock_guard lock(m_xLock);
    return m_xReport.Add(report);
}

bool CVtIncidentReporting::Add(const CVtIncidentReporting& reporting)
{
    return Add(reporting.Snapshot());
}

bool CVtIncidentReporting::Set(const CVtIncident& incident)
{
    std::lock_guard lock(m_xLock);
    m_xReport = incident;
    return true;
}

bool CVtIncidentReporting::Set(const CVtIncidentReport& report)
{
    std::lock_guard lock(m_xLock);
    m_xReport = report;
    return true;
}

bool CVtIncidentReporting::Set(const CVtIncidentReporting& reporting)
{
    // Self-assignment is skipped, since Snapshot would otherwise copy the report only to write the
    // same contents back.
    if (this != &reporting)
        Set(reporting.Snapshot());
    return true;
}

void CVtIncidentReporting::Clear()
{
    std::lock_guard lock(m_xLock);
    m_xReport.Clear();
}

int CVtIncidentReporting::GetLastIncident(CVtIncident& incident, bool clear)
{
    // Cleared before the lock is taken, so an empty list leaves a cleared record and the method
    // answers id 0.
    incident.Clear();
    std::lock_guard lock(m_xLock);
    m_xReport.GetLast(incident);
    if (clear)
        m_xReport.Clear();
    return incident.Id();
}

int CVtIncidentReporting::GetLastIncidentReport(CVtIncidentReport& report, bool clear)
{
    std::lock_guard lock(m_xLock);
    // The copy and the optional clear happen under one lock, so an incident added by another
    // thread between them cannot be lost.
    report = m_xReport;
    if (clear)
        m_xReport.Clear();
    return static_cast<int>(report.Size());
}

int CVtIncidentReporting::GetLastIncidentID() const
{
    std::lock_guard lock(m_xLock);
    return m_xReport.GetLastID();
}

std::string CVtIncidentReporting::ToString() const
{
    std::lock_guard lock(m_xLock);
    return m_xReport.ToString();
}

} // namespace Veltano
