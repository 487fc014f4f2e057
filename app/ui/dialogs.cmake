# The dialogs of the application's window layer: row properties, about box, error box and the
# parameter name dialog. Included by app/ui/CMakeLists.txt (into vz_app_ui) and by their tests.
set(VZ_APP_UI_DIALOG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/aboutbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errorbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/namedialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rowprops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rowprops_destination.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rowprops_pages.cpp)
set(VZ_APP_UI_DIALOG_DEPS vz_app_core vz_controller vz_values_ui vz_platform_ui vz_values
  vz_params vz_system)
