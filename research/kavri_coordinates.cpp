// The research points share their layouts with the orv points; the copies
// are member-wise, so that a layout change of either side shows here.
#include "research/kavri_coordinates.h"

void kavri_coordinates_copy_to_research_point2D(KavriResearchPoint2D* to, const KavriResearchPoint2D& from) {
  to->x = from.x;
  to->y = from.y;
}

void kavri_coordinates_copy_to_research_point3D(KavriResearchPoint3D* to, const KavriResearchPoint3D& from) {
  to->x = from.x;
  to->y = from.y;
  to->z = from.z;
}

void kavri_coordinates_copy_from_research_point3D(KavriResearchPoint3D* to, const KavriResearchPoint3D& from) {
  kavri_coordinates_copy_to_research_point3D(to, from);
}
