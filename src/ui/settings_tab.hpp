// The Settings tab: every setting and the list of music folders, saved and reverted.
#pragma once

#include <QWidget>

#include "core/controller.hpp"
#include "ui/window_services.hpp"

namespace tarvel {

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

private:
    Controller& controller_;
    WindowServices& window_;
};

}  // namespace tarvel
