/*
 * Loads the notification record by id to get its display name, falling back to "none".
 */
#include "gui/model/NotificationName.h"

#include "records/CSNotification.h"
#include "store/CRegFuncSrvr.h"

std::string NotificationName(CRegFuncSrvr& store, int32_t id) {
  CSNotification notification;
  notification.id = id;
  if (id == 0 || !store.LoadNotification(notification)) return "none";
  return notification.description;
}
