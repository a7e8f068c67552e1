set(VNK_FLOORS "low;high")
set(VNK_FLOOR_low "low")
set(VNK_FLOOR_high "high")
