set(VNK_FLOORS "pair")
set(VNK_FLOOR_pair "pair/early;pair/late")
