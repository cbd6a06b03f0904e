// The kits drawer's registration: the panel over the workspace and the tool bar's "套件".
import { MODES, registerAction, registerPanel } from "../context";
import { bindKitsDrawer, kitsState, openKitsDrawer, renderKitsDrawer } from "./drawer";

registerPanel({
  id: "kits-drawer",
  place: "drawer",
  modes: MODES,
  shown: (ws) => kitsState(ws).open,
  render: renderKitsDrawer,
  bind: bindKitsDrawer,
});

registerAction("openKits", (ws) => openKitsDrawer(ws));
