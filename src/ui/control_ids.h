// The control ids of the main window's widgets, one list for the window,
// its keyboard order and the scripts that find controls. Each painted
// control also carries its current label as its window text.
#pragma once

namespace ovrin::ui {

enum ControlID : int {
    idNodeHeader = 1001,
    idSettingsLink,
    idLatencyLink,
    idNodeTable,
    // 1005 was the divider's, now a line the window draws: the ids after it
    // keep their numbers, which scripts and screen-reader settings know.
    idSubLabel = 1006,
    idPlus,
    idRefresh,
    idExpire,
    idStatus,
    idConnect,
    idWhatsApp,
    idGoogle,
    idNotice,
    idAutoConnect,
    idMode,
    idMacEdit,
    idMacField,
    idCopyMac,
    idCopyUwp,
};

}  // namespace ovrin::ui
