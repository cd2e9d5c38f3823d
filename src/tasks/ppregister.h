#pragma once
// Registering a Planning Portal application with the Planning back office through the broker.
// The application's data comes from its proposal file, read by a planning file reader made anew
// for each call; the back office's unique id comes back.

#include "platform/outcome.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace tavro {

// The reader of a Planning Portal proposal file. Load codes: 1 loaded; -1 general error; -2 file
// not found; -3 not a proposal file; -4 failed to load (not well-formed, or a DOCTYPE); -5 no
// Applications element; -6 no Application in it; -7 no RefNum; -8 no FormattedRefNum.
class IPlanningFileReader {
public:
    virtual ~IPlanningFileReader() = default;
    virtual qint32 LoadPlanningFile(const QString& path, const QDateTime& now) = 0;
    virtual qint32 ApplicationCount() const = 0;
    // Index from 1; empty outside 1 … count.
    virtual QString ApplicationTypeName(qint32 index) const = 0;
    virtual QString ApplicationXml(qint32 index) const = 0;
    virtual QString PortalRefNum() const = 0;
    virtual QString PortalFormattedRefNum() const = 0;
    // The day the application was submitted, a date (at midnight).
    virtual QDateTime PortalDateSubmitted() const = 0;
};

// The root elements a proposal file may have: the settings file's
// Software/Tavro/Planning/ProposalRoots (names separated by commas), else
// XnPlanningPortalProposal1_1, PlanningPortalProposal and AllPlanningApplications.
QStringList fnProposalRootNames();

// The reader over QtXml. An application's type is its typeName attribute, else the text of its
// first ApplicationType element; RefNum, FormattedRefNum and DateSubmitted are the first
// elements of those names anywhere in the file.
std::unique_ptr<IPlanningFileReader> newPlanningFileReader();

// How the registration makes its reader; empty puts back the QtXml one (tests).
using PlanningFileReaderFactory = std::function<std::unique_ptr<IPlanningFileReader>()>;
void setPlanningFileReaderFactory(PlanningFileReaderFactory factory);

// The site's switches, from marker files in the central folder at start-up.
struct PlanningSiteSwitches {
    bool gblnForceDCPlanning = false;  // every application with the one general planning schema
    bool gblnForceDCUpdateRef = false;  // the ids sent are taken from the Planning Portal reference
};
PlanningSiteSwitches& planningSwitches();
void setPlanningSwitches(bool forceDcPlanning, bool forceDcUpdateRef);

// Registers the application of the given type from the proposal file: the back office's id (which
// may come back empty), or why the registration did not succeed (logged as it happened). With a
// requestKey the request is kept under it until the caller ends it (broker.h).
Outcome<QString> subPP_RegisterApp(const QString& fullPPFile, const QString& applicationName, const QString& fullPPRef,
                                   const QString& requestKey = QString());

}  // namespace tavro
