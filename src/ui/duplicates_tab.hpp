// The Duplicates tab: duplicate track references with a kept track per group, and removal.
#pragma once

#include <vector>

#include <QWidget>

#include "core/controller.hpp"
#include "engine/duplicates.hpp"
#include "ui/window_services.hpp"

namespace tarvel {

class DuplicatesTab : public QWidget {
    Q_OBJECT
public:
    DuplicatesTab(Controller& controller, WindowServices& window, QWidget* parent = nullptr);

    void show_groups(const std::vector<DuplicateGroup>& groups);

private:
    Controller& controller_;
    WindowServices& window_;
};

}  // namespace tarvel
