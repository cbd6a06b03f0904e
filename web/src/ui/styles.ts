// Importing this module loads the main stylesheet.
import "./styles.css";
