// Member-wise copies between the orv points and the research points.
#pragma once

#include "kavri/kavri_orv.h"

void kavri_coordinates_copy_to_research_point2D(KavriResearchPoint2D* to, const KavriResearchPoint2D& from);
void kavri_coordinates_copy_to_research_point3D(KavriResearchPoint3D* to, const KavriResearchPoint3D& from);
void kavri_coordinates_copy_from_research_point3D(KavriResearchPoint3D* to, const KavriResearchPoint3D& from);
