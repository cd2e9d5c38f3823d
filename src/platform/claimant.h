#pragma once
// Who holds a claim (a queued mail being sent, a broker update being applied): one process of one
// computer, named "P<pid>S<start>M<computer>" — the process id, its start time (field 22 of
// /proc/<pid>/stat, so a later process under a reused id is told apart) and this computer's own
// id. A claim whose claimant this computer sees alive is never taken over, whatever any clock
// says; one whose claimant here has ended may be taken at once; any other claim (another
// computer's, or a name that can't be judged) only by its age.

#include <QString>

namespace tavro::platform {

// This computer's id, lower-case hex: /etc/machine-id; when that can't be read, the kernel's
// boot id (new at each boot, so claims made before a reboot count as another computer's); else
// the host name's bytes.
QString machineId();

// This process's claimant name; empty when /proc can't tell its start time.
QString claimantName();

enum class ClaimantState {
    AliveHere,  // a process of this computer that still runs
    EndedHere,  // a process of this computer that has ended (or whose id another process has taken)
    Elsewhere,  // another computer's, or a name that can't be judged: only its age tells
};

// Judges a claimant name. The older form "P<pid>S<start>.<host>", which names the computer by its
// host name alone, is judged alive here when such a process runs here (it might be this
// computer's), and by age otherwise (two computers may share a host name).
ClaimantState claimantState(const QString& claimant);

}  // namespace tavro::platform
