// The sign-up page's check buttons: the ID or the second address is checked in the frame right
// below its own button, without leaving the page, so the answer stands beside the field it checked.
document.addEventListener("DOMContentLoaded", function () {
  var form = document.getElementById("registerform");
  if (!form) {
    return;
  }
  var buttons = form.querySelectorAll("button[data-job]");
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].addEventListener("click", function (ev) {
      var b = ev.currentTarget;
      var frame = document.getElementById(b.getAttribute("data-frame"));
      var value = document.getElementById(b.getAttribute("data-field")).value;
      frame.hidden = false;
      frame.src = form.getAttribute("data-check") + "?Job=" + b.getAttribute("data-job") + "&Field=" +
        encodeURIComponent(value) + "&success=khtmls/registerfree.html&fail=khtmls/registertaken.html";
    });
  }
});
