// The interface's element tree: the top-level elements in their fixed order (later ones
// cover earlier ones), each window built by its own class in client/ui/windows/.
#pragma once

namespace kv {

class CInterfaceLayer;

// Adds every top-level element to the interface's root and sets the default text focus.
void BuildInterfaceTree(CInterfaceLayer& ui);

}  // namespace kv
