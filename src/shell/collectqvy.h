#pragma once
// The hidden menu command "Collect QVY Application": asks for a document package and opens it
// for the import step (intake/qvypackage.h). A failure is shown, never the program's end.

namespace tavro {

void mnuOptionsCollectQVY_Click();

}  // namespace tavro
