// Start-up helpers of the framework that the programs create at start-up.
#pragma once

// Shell services of the framework. The programs create one at start-up and
// delete it at the end; they call none of its services, so it holds nothing.
class CShellManager {
public:
    CShellManager() = default;
};

// Support for hosting ActiveX controls in dialogs. The programs' dialogs
// hold only standard controls, so there is nothing to set up.
inline void AfxEnableControlContainer() {}
