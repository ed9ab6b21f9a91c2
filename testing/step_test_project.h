// A project in a scratch folder for tests of the whole step, and the step's fixed texts.
#pragma once

#include <string>

#include "buildstep/velomark.h"
#include "testing/fake_host.h"
#include "testing/temp_dir.h"

namespace velomark::testing {

inline const std::string kStartMessage = "Trace is enabled; scanning project files for __TRACE and __LOG statements.\n";

// The host reports the folder as the project directory, with its trailing separator. The window
// is declared before the component, so that the component gives it back first.
struct StepProject {
  TempDir dir;
  FakeProject project;
  FakeForum forum;
  CVelomark step;

  StepProject() { project.directory = Widen(dir.dir()); }
  // Writes the file and lists it by its location relative to the project.
  std::string Add(bool header, const std::string& name, const std::string& text) {
    WriteFile(dir.file(name), text);
    (header ? project.AddHeader(Widen(name)) : project.AddSource(Widen(name)));
    return dir.file(name);
  }
  HRESULT Run(int page = 3) { return step.DoStep(&project, &forum, page); }
};

}  // namespace velomark::testing
