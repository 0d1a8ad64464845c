#pragma once
// The saved job list: the jobs of one kind still waiting for upload for the site the device is set to, in the
// order they were saved, each labelled with its kind's label field. Built from the upload queue on every entry, so
// a job deleted or sent is gone the next time the list shows. A row opens the job view.
//
// Parameters: jobType, the JobTypes value of the kind to list.

#include "platform/ui/SceneManager.h"

namespace scenes {

class ShowList : public platform::Scene {
public:
    void create(platform::display::Group& view, const platform::SceneOptions& options) override;
};

}  // namespace scenes
