#pragma once
// Messages of the whole-scene object edits CvxI::DeleteObj and
// CvxI::ClearAllSolved (delete_objects.cpp); both are declared with CvxI.

constexpr char kLastCameraMessage[] = "The last camera can not be deleted";
constexpr char kRefineNotResetMessage[] =
    "Cameras/Objects in Refine mode are not reset,\ryou must restore the main mode and reset again.";
