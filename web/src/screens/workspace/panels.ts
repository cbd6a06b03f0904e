// Every workspace panel registers itself when its module loads; the frame imports this
// module once, so a new panel needs one import line here and nothing in the frame.
import "./review/review";
import "./review/screen";
import "./timeline/editorTimeline";
import "./calib";
import "./jobs/panel";
import "./scan/panel";
import "./media/mediaPanel";
import "./audio/audioPanel";
import "./history/historyPanel";
import "./export";
import "./kits";
