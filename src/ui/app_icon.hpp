// The application's 64x64 picture: a white "T" on a purple rounded square.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

#include "core/app_status.hpp"

namespace tarvel {

// The picture in Arial Bold, or in the toolkit's default bold font where Arial is missing.
QImage make_icon();

// `family` in bold at the icon's size when the system has it, else the default font in bold.
QFont icon_font(const QString& family);

// The picture with its letter in `font`.
QImage draw_icon(const QFont& font);

// The tray's picture for a state: the application's picture, with a badge in its lower right
// corner for every state but idle — blue circling arrows while syncing, a grey picture with
// pause bars while paused, an amber clock while waiting for Serato, a red "!" after a failure.
QImage make_status_icon(Activity activity);

}  // namespace tarvel
