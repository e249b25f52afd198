# The files panel beside a terminal session: its controller, models and views.
set(UI_SOURCES
  DragOutMimeData.cpp DragOutMimeData.h
  FilesPanel.cpp FilesPanel.h
  LeftoverUploads.cpp LeftoverUploads.h
  RemoteFileModel.cpp RemoteFileModel.h
  TransferQueue.cpp TransferQueue.h
)
set(UI_QML
  FilesPanel.qml
)
